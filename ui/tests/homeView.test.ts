import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { CatalogAnswer, InstallationView, ProductView } from '../src/host/types'
import { useInstallationsStore } from '../src/stores/installations'
import HomeView from '../src/views/HomeView.vue'
import { createFakeHost, deferred, installHost, removeHost, type FakeHost } from './fakeHost'

const MORV: ProductView = {
  id: '11111111-1111-4111-8111-111111111111',
  slug: 'morv',
  name: 'Morvane',
  description: 'Голосовая связь',
  version: '1.2.0',
  sizeBytes: 60 * 1024 * 1024,
  artwork: 'morv',
  available: true,
  installationTarget: 'managed_products',
}
const MOD: ProductView = {
  ...MORV,
  id: '22222222-2222-4222-8222-222222222222',
  slug: 'replays',
  name: 'Replays',
  artwork: 'replays',
  installationTarget: 'game_directory',
}

function entry(product: ProductView, state: InstallationView['state'], canLaunch = false): InstallationView {
  return { productId: product.id, state, installedVersion: null, installationPath: null, canLaunch }
}

function catalog(morv: InstallationView, mod: InstallationView): CatalogAnswer {
  return { products: [MORV, MOD], installations: [morv, mod] }
}

/** The notice as shown; its text is in one of its two live regions. */
const notice = (wrapper: ReturnType<typeof mount>) => wrapper.find('.notice.notice--shown')
const region = (wrapper: ReturnType<typeof mount>, role: 'status' | 'alert') => wrapper.find(`.notice [role="${role}"]`)
const installButton = (wrapper: ReturnType<typeof mount>, product: ProductView) =>
  wrapper.find(`[aria-labelledby="mod-card-${product.id}"] .mod-action__install`)

describe('HomeView inside the host', () => {
  let host: FakeHost
  let answer: CatalogAnswer

  beforeEach(() => {
    vi.useFakeTimers()
    host = createFakeHost()
    answer = catalog(entry(MORV, 'not_installed'), entry(MOD, 'update_available', true))
    host.on('get_catalog', () => answer)
    installHost(host)
    setActivePinia(createPinia())
  })

  afterEach(() => {
    vi.useRealTimers()
  })

  async function mountHome() {
    const wrapper = mount(HomeView, { attachTo: document.body })
    await flushPromises()
    return wrapper
  }

  it('shows one card per product with its name, description and version line', async () => {
    const wrapper = await mountHome()
    const cards = wrapper.findAll('article')
    expect(cards.map((card) => card.find('h2').text())).toEqual(['Morvane', 'Replays'])
    expect(cards[0].text()).toContain('Голосовая связь')
    expect(cards[0].text()).toContain('Версия 1.2.0 · 60 МБ')
    expect(cards[1].find('.visually-hidden').text()).toBe('Доступно обновление')
    wrapper.unmount()
  })

  it('asks for a folder first and a cancelled dialog changes nothing', async () => {
    const wrapper = await mountHome()
    host.directory = null
    await installButton(wrapper, MOD).trigger('click')
    await flushPromises()

    expect(host.log).toContain('selectDirectory')
    expect(host.calls.some((call) => call.command === 'install_product')).toBe(false)
    expect(useInstallationsStore().byProduct(MOD.id)!.state).toBe('update_available')
    expect(notice(wrapper).text()).toContain('Replays: установка отменена.')
    await vi.advanceTimersByTimeAsync(4000)
    expect(notice(wrapper).exists()).toBe(false)
    wrapper.unmount()
  })

  it('installs with progress, the unpacking phase, a catalog reload and the final notice', async () => {
    const command = deferred()
    host.on('install_product', () => command.promise)
    host.directory = 'D:/Games/Heron Wicks'
    const wrapper = await mountHome()

    await installButton(wrapper, MOD).trigger('click')
    await flushPromises()
    expect(notice(wrapper).text()).toContain('Replays: подготовка загрузки…')
    expect(host.calls.at(-1)).toEqual({
      command: 'install_product',
      args: { request: { productId: MOD.id, productIdentifier: 'replays', version: '1.2.0', selectedDirectory: 'D:/Games/Heron Wicks' } },
    })

    host.emit('download-progress', { productId: MOD.id, downloadedBytes: 1, totalBytes: 2, percent: 42 })
    host.emit('download-progress', { productId: MORV.id, downloadedBytes: 1, totalBytes: 2, percent: 90 })
    await flushPromises()
    expect(installButton(wrapper, MOD).attributes('aria-label')).toBe('Загрузка 42%')
    expect(installButton(wrapper, MORV).attributes('aria-label')).toBe('Загрузить продукт')
    expect(notice(wrapper).text()).toContain('Replays: загружено 42%')

    // A second press while it downloads starts nothing.
    await installButton(wrapper, MOD).trigger('click')
    host.emit('installation-progress', { productId: MOD.id, phase: 'installing' })
    await flushPromises()
    expect(installButton(wrapper, MOD).text()).toBe('•••')
    expect(notice(wrapper).text()).toContain('Replays: безопасная установка…')

    answer = catalog(entry(MORV, 'not_installed'), { ...entry(MOD, 'installed', true), installedVersion: '1.2.0' })
    command.resolve({ productId: MOD.id, version: '1.2.0', installationPath: 'D:/x', canLaunch: true })
    await flushPromises()

    expect(host.calls.filter((call) => call.command === 'install_product')).toHaveLength(1)
    expect(host.calls.filter((call) => call.command === 'get_catalog')).toHaveLength(2)
    expect(installButton(wrapper, MOD).exists()).toBe(false)
    expect(notice(wrapper).text()).toContain('Replays: установка завершена.')
    expect(host.listenerCount('download-progress')).toBe(0)
    await vi.advanceTimersByTimeAsync(7000)
    expect(notice(wrapper).exists()).toBe(false)
    wrapper.unmount()
  })

  it('a failed install returns the card to its earlier state and shows the reason', async () => {
    host.on('install_product', () => {
      throw {
        code: 'DOWNLOAD_FAILED',
        message: 'Не удалось загрузить пакет. Проверьте подключение и повторите попытку.',
        details: 'artifact size mismatch',
      }
    })
    host.directory = 'D:/Games'
    const wrapper = await mountHome()
    await installButton(wrapper, MOD).trigger('click')
    await flushPromises()

    expect(useInstallationsStore().byProduct(MOD.id)!.state).toBe('update_available')
    expect(notice(wrapper).text()).toContain(
      'Replays: Не удалось загрузить пакет. Проверьте подключение и повторите попытку. (код: DOWNLOAD_FAILED; причина: artifact size mismatch)',
    )
    await vi.advanceTimersByTimeAsync(9999)
    expect(notice(wrapper).exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(notice(wrapper).exists()).toBe(false)
    wrapper.unmount()
  })

  it('closing the notice hides it until the next progress text', async () => {
    const command = deferred()
    host.on('install_product', () => command.promise)
    const wrapper = await mountHome()
    await installButton(wrapper, MORV).trigger('click')
    await flushPromises()
    expect(host.log).not.toContain('selectDirectory')

    await wrapper.find('button[aria-label="Закрыть уведомление"]').trigger('click')
    expect(notice(wrapper).exists()).toBe(false)
    host.emit('download-progress', { productId: MORV.id, downloadedBytes: 1, totalBytes: 1, percent: 99.6 })
    await flushPromises()
    expect(notice(wrapper).text()).toContain('Morvane: загружено 100%')
    command.resolve({})
    await flushPromises()
    wrapper.unmount()
  })

  it('polls Morvane every 4 seconds and on focus only while it can launch', async () => {
    answer = catalog(entry(MORV, 'installed', true), entry(MOD, 'installed', true))
    host.on('product_runtime', () => ({ productId: MORV.id, running: true }))
    const wrapper = await mountHome()
    const polls = () => host.calls.filter((call) => call.command === 'product_runtime')

    expect(polls()).toEqual([{ command: 'product_runtime', args: { productId: MORV.id } }])
    expect(wrapper.find('.mod-action__launch').text()).toBe('Остановить')
    await vi.advanceTimersByTimeAsync(4000)
    expect(polls()).toHaveLength(2)
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(polls()).toHaveLength(3)

    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(8000)
    window.dispatchEvent(new Event('focus'))
    expect(polls()).toHaveLength(3)
  })

  it('never polls a Morvane card that cannot launch', async () => {
    answer = catalog(entry(MORV, 'installed', false), entry(MOD, 'installed', true))
    const wrapper = await mountHome()
    await vi.advanceTimersByTimeAsync(8000)
    expect(host.calls.some((call) => call.command === 'product_runtime')).toBe(false)
    expect(wrapper.find('.mod-action__launch').text()).toBe('Недоступно')
    wrapper.unmount()
  })

  it('shows a failed poll for 8 seconds', async () => {
    answer = catalog(entry(MORV, 'installed', true), entry(MOD, 'installed', true))
    let fail = true
    host.on('product_runtime', () => {
      if (!fail) return { productId: MORV.id, running: false }
      fail = false
      throw { code: 'LOCAL_STATE_FAILED', message: 'Не удалось прочитать локальные данные установки.', details: '' }
    })
    const wrapper = await mountHome()
    expect(notice(wrapper).text()).toContain(
      'Morvane: Не удалось прочитать локальные данные установки. (код: LOCAL_STATE_FAILED)',
    )
    await vi.advanceTimersByTimeAsync(7999)
    expect(notice(wrapper).exists()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(notice(wrapper).exists()).toBe(false)
    wrapper.unmount()
  })

  it('launch failure and stop success are reported in the notice', async () => {
    answer = catalog(entry(MORV, 'installed', true), entry(MOD, 'installed', true))
    let running = false
    host
      .on('product_runtime', () => ({ productId: MORV.id, running }))
      .on('launch_product', () => {
        throw { code: 'MORVANE_AUTH_REJECTED', message: 'Morvane отклонил авторизацию лаунчера. Полностью завершите Morvane и повторите запуск.', details: 'Morvane rejected launcher authentication' }
      })
      .on('stop_product', () => null)
    const wrapper = await mountHome()
    const morvLaunch = wrapper.find(`[aria-labelledby="mod-card-${MORV.id}"] .mod-action__launch`)

    await morvLaunch.trigger('click')
    await flushPromises()
    expect(notice(wrapper).text()).toContain('Morvane: Morvane отклонил авторизацию лаунчера.')
    expect(notice(wrapper).text()).toContain('(код: MORVANE_AUTH_REJECTED; причина: Morvane rejected launcher authentication)')

    running = true
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    await morvLaunch.trigger('click')
    await flushPromises()
    expect(host.calls.at(-1)!.command).toBe('stop_product')
    expect(notice(wrapper).text()).toContain('Morvane: остановлен.')
    wrapper.unmount()
  })

  it('shows on the card what came of the total, the rate and the time left, with a progress bar', async () => {
    const command = deferred()
    host.on('install_product', () => command.promise)
    const wrapper = await mountHome()
    const card = () => wrapper.find(`[aria-labelledby="mod-card-${MORV.id}"]`)
    const bar = () => card().find('[role="progressbar"]')
    expect(bar().exists()).toBe(false)

    await installButton(wrapper, MORV).trigger('click')
    await flushPromises()
    expect(bar().attributes('aria-valuenow')).toBe('0')
    host.emit('download-progress', { productId: MORV.id, downloadedBytes: 6 * 1024 * 1024, totalBytes: 60 * 1024 * 1024, percent: 10 })
    await flushPromises()
    expect(card().find('.install-progress__details').text()).toBe('6 МБ из 60 МБ')
    await vi.advanceTimersByTimeAsync(2000)
    host.emit('download-progress', { productId: MORV.id, downloadedBytes: 12 * 1024 * 1024, totalBytes: 60 * 1024 * 1024, percent: 20 })
    await flushPromises()
    expect(card().find('.install-progress__details').text()).toBe('12 МБ из 60 МБ · 3 МБ/с · осталось 16 с')
    expect(bar().attributes()).toMatchObject({
      'aria-labelledby': `mod-card-${MORV.id}`,
      'aria-valuemin': '0',
      'aria-valuemax': '100',
      'aria-valuenow': '20',
      'aria-valuetext': '20% · 12 МБ из 60 МБ · 3 МБ/с · осталось 16 с',
    })
    // The button keeps its own label and text.
    expect(installButton(wrapper, MORV).attributes('aria-label')).toBe('Загрузка 20%')
    expect(installButton(wrapper, MORV).text()).toBe('20%')

    host.emit('installation-progress', { productId: MORV.id, phase: 'installing' })
    await flushPromises()
    expect(bar().attributes('aria-valuenow')).toBeUndefined()
    expect(card().find('.install-progress__details').exists()).toBe(false)

    command.resolve({})
    await flushPromises()
    expect(bar().exists()).toBe(false)
    wrapper.unmount()
  })

  it('keeps its live regions from the start and puts failures in the alert one', async () => {
    const command = deferred()
    host.on('install_product', () => command.promise)
    const wrapper = await mountHome()
    expect(region(wrapper, 'status').exists()).toBe(true)
    expect(region(wrapper, 'status').text()).toBe('')
    expect(region(wrapper, 'alert').text()).toBe('')

    await installButton(wrapper, MORV).trigger('click')
    await flushPromises()
    expect(region(wrapper, 'status').text()).toBe('Morvane: подготовка загрузки…')
    expect(region(wrapper, 'alert').text()).toBe('')

    command.reject({ code: 'DOWNLOAD_FAILED', message: 'Не удалось загрузить пакет.', details: 'stalled' })
    await flushPromises()
    expect(region(wrapper, 'alert').text()).toBe('Morvane: Не удалось загрузить пакет. (код: DOWNLOAD_FAILED; причина: stalled)')
    expect(region(wrapper, 'status').text()).toBe('')
    wrapper.unmount()
  })

  it('reports a failed catalog load', async () => {
    host.on('get_catalog', () => {
      throw 'API returned HTTP 503 Service Unavailable: down'
    })
    const wrapper = await mountHome()
    expect(wrapper.text()).toContain('Каталог временно недоступен.')
    expect(notice(wrapper).text()).toContain('API returned HTTP 503 Service Unavailable: down (код: API)')

    // A retry loads it again, and the first card's button takes focus.
    host.on('get_catalog', () => answer)
    const retry = wrapper.findAll('button').find((button) => button.text() === 'Повторить')!
    await retry.trigger('click')
    await flushPromises()
    expect(wrapper.text()).not.toContain('Каталог временно недоступен.')
    expect(wrapper.findAll('article h2').map((heading) => heading.text())).toEqual(['Morvane', 'Replays'])
    expect(document.activeElement).toBe(installButton(wrapper, MORV).element)
    wrapper.unmount()
  })
})

describe('HomeView in the preview', () => {
  beforeEach(() => {
    removeHost()
    setActivePinia(createPinia())
  })

  it('shows the sample cards and explains that installing needs the desktop program', async () => {
    const wrapper = mount(HomeView, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.findAll('article h2').map((heading) => heading.text())).toEqual(['Morvane', 'Replays'])
    await wrapper.find('.mod-action__install').trigger('click')
    expect(notice(wrapper).text()).toContain('Тестовая загрузка доступна только в нативном приложении Morvane Launcher.')
    expect(useInstallationsStore().byProduct('morv-voice')!.state).toBe('not_installed')
    wrapper.unmount()
  })
})
