import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createMemoryHistory, createRouter } from 'vue-router'
import type { CatalogAnswer, InstallationView, ProductView } from '../src/host/types'
import { routes } from '../src/router'
import { useInstallationsStore } from '../src/stores/installations'
import { useRuntimeStore } from '../src/stores/runtime'
import InstalledView from '../src/views/InstalledView.vue'
import { createFakeHost, deferred, installHost, type FakeHost } from './fakeHost'

const base: Omit<ProductView, 'id' | 'slug' | 'name'> = {
  description: 'Описание',
  version: '2.0.0',
  sizeBytes: 1536,
  artwork: 'replays',
  available: true,
  installationTarget: 'managed_products',
}
const MORV: ProductView = { ...base, id: 'a0000000-0000-4000-8000-000000000001', slug: 'morv', name: 'Morvane', artwork: 'morv' }
const MOD: ProductView = { ...base, id: 'a0000000-0000-4000-8000-000000000002', slug: 'replays', name: 'Replays', installationTarget: 'game_directory' }
const NEW: ProductView = { ...base, id: 'a0000000-0000-4000-8000-000000000003', slug: 'maps', name: 'Maps' }

function entry(product: ProductView, state: InstallationView['state'], installedVersion: string | null = '1.0.0'): InstallationView {
  return { productId: product.id, state, installedVersion, installationPath: 'C:/x', canLaunch: true }
}

const rowOf = (wrapper: VueWrapper, product: ProductView) => wrapper.find(`[data-product-id="${product.id}"]`)
const buttonsOf = (wrapper: VueWrapper, product: ProductView) =>
  rowOf(wrapper, product)
    .findAll('button')
    .map((button) => [button.text(), button.attributes('disabled') !== undefined || button.attributes('aria-disabled') === 'true'])
const notice = (wrapper: VueWrapper) => wrapper.find('.installed__notice')

describe('InstalledView', () => {
  let host: FakeHost
  let answer: CatalogAnswer

  beforeEach(() => {
    host = createFakeHost()
    answer = {
      products: [MORV, MOD, NEW],
      installations: [entry(MORV, 'installed'), entry(MOD, 'update_available'), entry(NEW, 'not_installed', null)],
    }
    host.on('get_catalog', () => answer).on('product_runtime', () => ({ running: false }))
    installHost(host)
    setActivePinia(createPinia())
  })

  async function mountInstalled() {
    const wrapper = mount(InstalledView, { attachTo: document.body })
    await flushPromises()
    return wrapper
  }

  it('lists installed products with their buttons and version line', async () => {
    const wrapper = await mountInstalled()
    expect(wrapper.findAll('li h2').map((heading) => heading.text())).toEqual(['Morvane', 'Replays'])
    expect(buttonsOf(wrapper, MORV)).toEqual([
      ['Запустить', false],
      ['Удалить', false],
    ])
    expect(buttonsOf(wrapper, MOD)).toEqual([
      ['Обновить', false],
      ['Запустить', false],
      ['Удалить', false],
    ])
    expect(rowOf(wrapper, MOD).find('.collection__meta').text()).toBe('Установлена 1.0.0 · Доступна 2.0.0 · 1.5 КБ')
    expect(host.calls.filter((call) => call.command === 'product_runtime')).toEqual([
      { command: 'product_runtime', args: { productId: MORV.id } },
    ])
    wrapper.unmount()
  })

  it('shows the empty text when nothing is installed, with a way to the home view', async () => {
    answer = { products: [NEW], installations: [entry(NEW, 'not_installed', null)] }
    const router = createRouter({ history: createMemoryHistory(), routes })
    await router.push('/installed')
    const wrapper = mount(InstalledView, { attachTo: document.body, global: { plugins: [router] } })
    await flushPromises()
    expect(wrapper.text()).toContain('Установленных продуктов пока нет.')
    const home = wrapper.findAll('a').find((link) => link.text() === 'На главную')!
    await home.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/')
    expect(host.calls.some((call) => call.command === 'product_runtime')).toBe(false)
    wrapper.unmount()
  })

  describe('removal', () => {
    it('is confirmed in a dialog that the backdrop and "Отмена" cancel', async () => {
      const wrapper = await mountInstalled()
      await rowOf(wrapper, MOD).findAll('button').at(-1)!.trigger('click')
      const dialog = wrapper.find('[role="dialog"]')
      expect(dialog.attributes('aria-modal')).toBe('true')
      expect(wrapper.find(`#${dialog.attributes('aria-labelledby')}`).text()).toBe('Удалить Replays?')
      expect(dialog.text()).toContain(
        'Установленный пакет и его локальная запись будут удалены. Для мода файлы игры, не принадлежащие пакету, останутся на месте.',
      )

      await dialog.trigger('click') // inside the dialog: stays open
      expect(wrapper.find('[role="dialog"]').exists()).toBe(true)
      await wrapper.find('.dialog-backdrop').trigger('click')
      expect(wrapper.find('[role="dialog"]').exists()).toBe(false)

      await rowOf(wrapper, MOD).findAll('button').at(-1)!.trigger('click')
      await wrapper.findAll('[role="dialog"] button').find((button) => button.text() === 'Отмена')!.trigger('click')
      expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
      expect(host.calls.some((call) => call.command === 'uninstall_product')).toBe(false)
      wrapper.unmount()
    })

    it('keeps the product busy while removing and blocks another removal', async () => {
      const removal = deferred()
      host.on('uninstall_product', () => removal.promise)
      const wrapper = await mountInstalled()

      await rowOf(wrapper, MOD).findAll('button').at(-1)!.trigger('click')
      await wrapper.find('.dialog .button--danger').trigger('click')
      expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
      expect(notice(wrapper).text()).toBe('Replays: удаление пакета…')
      expect(buttonsOf(wrapper, MOD)).toEqual([
        ['Обновить', true],
        ['Подождите…', true],
        ['Удаление…', true],
      ])

      await rowOf(wrapper, MORV).findAll('button').at(-1)!.trigger('click')
      expect(wrapper.find('[role="dialog"]').exists()).toBe(false)

      answer = {
        products: [MORV, MOD, NEW],
        installations: [entry(MORV, 'installed'), entry(MOD, 'not_installed', null), entry(NEW, 'not_installed', null)],
      }
      removal.resolve({ productId: MOD.id })
      await flushPromises()
      expect(host.calls.filter((call) => call.command === 'uninstall_product')).toEqual([
        { command: 'uninstall_product', args: { productId: MOD.id } },
      ])
      expect(notice(wrapper).text()).toBe('Replays: пакет полностью удалён.')
      expect(rowOf(wrapper, MOD).exists()).toBe(false)
      expect(buttonsOf(wrapper, MORV)).toEqual([
        ['Запустить', false],
        ['Удалить', false],
      ])
      wrapper.unmount()
    })

    it('a refused removal keeps the row and shows the reason', async () => {
      host.on('uninstall_product', () => {
        throw {
          code: 'MORVANE_RUNNING',
          message: 'Сначала остановите Morvane кнопкой в лаунчере или завершите его через значок в трее.',
          details: 'Morvane is running',
        }
      })
      const wrapper = await mountInstalled()
      await rowOf(wrapper, MORV).findAll('button').at(-1)!.trigger('click')
      await wrapper.find('.dialog .button--danger').trigger('click')
      await flushPromises()
      expect(notice(wrapper).text()).toBe(
        'Morvane: Сначала остановите Morvane кнопкой в лаунчере или завершите его через значок в трее. (код: MORVANE_RUNNING; причина: Morvane is running)',
      )
      expect(useInstallationsStore().byProduct(MORV.id)!.state).toBe('installed')
      expect(buttonsOf(wrapper, MORV)).toEqual([
        ['Запустить', false],
        ['Удалить', false],
      ])
      wrapper.unmount()
    })
  })

  describe('update', () => {
    it('a cancelled folder dialog only says so', async () => {
      host.directory = null
      const wrapper = await mountInstalled()
      await rowOf(wrapper, MOD).find('.button--update').trigger('click')
      await flushPromises()
      expect(notice(wrapper).text()).toBe('Replays: обновление отменено.')
      expect(useInstallationsStore().byProduct(MOD.id)!.state).toBe('update_available')
      expect(host.calls.some((call) => call.command === 'install_product')).toBe(false)
      wrapper.unmount()
    })

    it('keeps the row while updating, reports progress and reloads the catalog', async () => {
      const command = deferred()
      host.on('install_product', () => command.promise)
      host.directory = 'D:/Games'
      const wrapper = await mountInstalled()

      await rowOf(wrapper, MOD).find('.button--update').trigger('click')
      await flushPromises()
      expect(notice(wrapper).text()).toBe('Replays: подготовка обновления…')
      host.emit('download-progress', { productId: MOD.id, downloadedBytes: 1, totalBytes: 4, percent: 25 })
      await flushPromises()
      expect(notice(wrapper).text()).toBe('Replays: загружено 25%')
      expect(buttonsOf(wrapper, MOD)).toEqual([
        ['Подождите…', true],
        ['Удалить', true],
      ])
      host.emit('installation-progress', { productId: MOD.id, phase: 'installing' })
      await flushPromises()
      expect(notice(wrapper).text()).toBe('Replays: установка обновления…')

      answer = {
        products: [MORV, MOD, NEW],
        installations: [entry(MORV, 'installed'), entry(MOD, 'installed', '2.0.0'), entry(NEW, 'not_installed', null)],
      }
      command.resolve({})
      await flushPromises()
      expect(notice(wrapper).text()).toBe('Replays: обновление установлено.')
      expect(buttonsOf(wrapper, MOD)).toEqual([
        ['Запустить', false],
        ['Удалить', false],
      ])
      wrapper.unmount()
    })

    it('a failed update goes back to "update available"', async () => {
      host.on('install_product', () => {
        throw 'boom'
      })
      host.directory = 'D:/Games'
      const wrapper = await mountInstalled()
      await rowOf(wrapper, MOD).find('.button--update').trigger('click')
      await flushPromises()
      expect(notice(wrapper).text()).toBe('Replays: boom (код: UNKNOWN_ERROR)')
      expect(useInstallationsStore().byProduct(MOD.id)!.state).toBe('update_available')
      wrapper.unmount()
    })
  })

  describe('runtime poll', () => {
    const polls = () => host.calls.filter((call) => call.command === 'product_runtime').length

    beforeEach(() => {
      vi.useFakeTimers()
    })

    afterEach(() => {
      vi.useRealTimers()
    })

    it('polls Morvane again every 4 seconds until the view is left', async () => {
      const wrapper = await mountInstalled()
      expect(polls()).toBe(1)
      await vi.advanceTimersByTimeAsync(3999)
      expect(polls()).toBe(1)
      await vi.advanceTimersByTimeAsync(1)
      expect(polls()).toBe(2)
      wrapper.unmount()
      await vi.advanceTimersByTimeAsync(8000)
      expect(polls()).toBe(2)
    })

    it.each(['catalog load', 'first poll'] as const)('leaving the view during the %s leaves no poll behind', async (phase) => {
      const pending = deferred()
      if (phase === 'catalog load') host.on('get_catalog', () => pending.promise.then(() => answer))
      else host.on('product_runtime', () => pending.promise)

      const wrapper = await mountInstalled()
      const sent = polls()
      expect(sent).toBe(phase === 'first poll' ? 1 : 0)
      wrapper.unmount()
      pending.resolve({ productId: MORV.id, running: false })
      await flushPromises()

      expect(vi.getTimerCount()).toBe(0)
      await vi.advanceTimersByTimeAsync(12_000)
      expect(polls()).toBe(sent)
    })
  })

  it('marks the row of a product whose launch is pending as busy', async () => {
    const launch = deferred()
    host.on('launch_product', () => launch.promise)
    const wrapper = await mountInstalled()
    await rowOf(wrapper, MORV).find('.button--success').trigger('click')
    expect(buttonsOf(wrapper, MORV)).toEqual([
      ['Подождите…', true],
      ['Удалить', true],
    ])
    launch.resolve(null)
    await flushPromises()
    expect(useRuntimeStore().isRunning(MORV.id)).toBe(true)
    expect(buttonsOf(wrapper, MORV)).toEqual([
      ['Остановить', false],
      ['Удалить', false],
    ])
    wrapper.unmount()
  })
})
