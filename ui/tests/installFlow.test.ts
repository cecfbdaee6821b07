import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { CatalogAnswer, InstallationView, ProductView } from '../src/host/types'
import { useCatalogStore } from '../src/stores/catalog'
import { useInstallationsStore, type InstallOptions, type InstallStep } from '../src/stores/installations'
import { createFakeHost, deferred, flush, installHost, type FakeHost } from './fakeHost'

const MANAGED: ProductView = {
  id: 'c0000000-0000-4000-8000-000000000001',
  slug: 'morv',
  name: 'Morvane',
  description: 'Голос',
  version: '2.0.0',
  sizeBytes: 1024,
  artwork: 'morv',
  available: true,
  installationTarget: 'managed_products',
}
const MOD: ProductView = { ...MANAGED, id: 'c0000000-0000-4000-8000-000000000002', slug: 'replays', name: 'Replays', installationTarget: 'game_directory' }

const WORDING = { cancelled: 'отменено', preparing: 'готовим', installing: 'ставим', done: 'готово', failed: 'не вышло' }

function entry(product: ProductView, state: InstallationView['state']): InstallationView {
  const installed = state === 'installed' || state === 'update_available'
  return { productId: product.id, state, installedVersion: installed ? '1.0.0' : null, installationPath: null, canLaunch: installed }
}

describe('the installations store runs an install', () => {
  let host: FakeHost
  let answer: CatalogAnswer
  let lines: [InstallStep, string][]

  function run(product: ProductView, extra: Partial<InstallOptions> = {}) {
    return useInstallationsStore().runInstall(product, { wording: WORDING, notify: (step, text) => lines.push([step, text]), ...extra })
  }

  beforeEach(async () => {
    host = createFakeHost()
    answer = { products: [MANAGED, MOD], installations: [entry(MANAGED, 'not_installed'), entry(MOD, 'update_available')] }
    host.on('get_catalog', () => answer)
    installHost(host)
    setActivePinia(createPinia())
    await useCatalogStore().refresh()
    lines = []
  })

  it('goes through every step in order, in the view’s words, and ends on the reloaded catalog', async () => {
    const command = deferred()
    host.on('install_product', () => command.promise)
    const installing = run(MANAGED)
    await flush()

    expect(host.log).not.toContain('selectDirectory')
    expect(useInstallationsStore().byProduct(MANAGED.id)!.state).toBe('downloading')
    host.emit('download-progress', { productId: MANAGED.id, downloadedBytes: 1, totalBytes: 3, percent: 33.4 })
    host.emit('installation-progress', { productId: MANAGED.id, phase: 'installing' })
    host.emit('download-progress', { productId: MANAGED.id, downloadedBytes: 3, totalBytes: 3, percent: 100 })
    answer = { ...answer, installations: [entry(MANAGED, 'installed'), entry(MOD, 'update_available')] }
    command.resolve({ productId: MANAGED.id, version: '2.0.0', installationPath: '/apps/morv', canLaunch: true })
    await installing

    expect(lines).toEqual([
      ['preparing', 'Morvane: готовим'],
      ['progress', 'Morvane: загружено 33%'],
      ['installing', 'Morvane: ставим'],
      ['done', 'Morvane: готово'],
    ])
    expect(host.calls.map((call) => call.command)).toEqual(['get_catalog', 'install_product', 'get_catalog'])
    expect(useInstallationsStore().byProduct(MANAGED.id)!.state).toBe('installed')
    expect(useInstallationsStore().previousStates).toEqual({})
  })

  it('sends the folder from the view’s own dialog', async () => {
    host.on('install_product', () => ({}))
    await run(MOD, { chooseDirectory: async () => 'D:/Games' })
    expect(host.calls.find((call) => call.command === 'install_product')!.args).toEqual({
      request: { productId: MOD.id, productIdentifier: 'replays', version: '2.0.0', selectedDirectory: 'D:/Games' },
    })
    expect(lines.at(-1)).toEqual(['done', 'Replays: готово'])
  })

  it('a cancelled dialog only says so', async () => {
    host.directory = null
    await run(MOD)
    expect(lines).toEqual([['cancelled', 'Replays: отменено']])
    expect(host.log).toContain('selectDirectory')
    expect(useInstallationsStore().byProduct(MOD.id)!.state).toBe('update_available')
    expect(host.calls.some((call) => call.command === 'install_product')).toBe(false)
  })

  it('a view that refuses once the folder is known stops it quietly', async () => {
    host.directory = 'D:/Games'
    await run(MOD, { mayStart: () => false })
    expect(lines).toEqual([])
    expect(useInstallationsStore().byProduct(MOD.id)!.state).toBe('update_available')
    expect(host.calls.some((call) => call.command === 'install_product')).toBe(false)
  })

  it.each([
    [MANAGED, 'not_installed', 'Morvane: отменено'],
    [MOD, 'update_available', 'Replays: отменено'],
  ] as const)('a cancel of %s while it downloads puts the card back to %s, not into an error', async (product, before, line) => {
    host.directory = 'D:/Games'
    const command = deferred()
    host.on('install_product', () => command.promise)
    host.on('cancel_installation', () => {
      command.reject({ code: 'INSTALLATION_CANCELLED', message: 'Установка отменена.', details: 'download cancelled' })
      return null
    })
    const installing = run(product)
    await flush()
    host.emit('download-progress', { productId: product.id, downloadedBytes: 1, totalBytes: 3, percent: 33 })
    const stored = useInstallationsStore()
    await stored.cancelInstall(product.id)
    await installing

    expect(host.calls.find((call) => call.command === 'cancel_installation')!.args).toEqual({ productId: product.id })
    expect(lines.at(-1)).toEqual(['cancelled', line])
    expect(stored.byProduct(product.id)!.state).toBe(before)
    expect(stored.byProduct(product.id)).not.toHaveProperty('progress')
    expect(stored.byProduct(product.id)).not.toHaveProperty('transfer')
    expect(stored.isActive(product.id)).toBe(false)
    // Nothing runs any more, so a second cancel sends nothing.
    await stored.cancelInstall(product.id)
    expect(host.calls.filter((call) => call.command === 'cancel_installation')).toHaveLength(1)
  })

  it.each([
    ['the folder dialog', MOD, 'update_available', 'Replays: Действие не удалось (код: UNKNOWN_ERROR)'],
    ['the install command', MOD, 'update_available', 'Replays: Пакет не прошёл проверку безопасности. (код: PACKAGE_SECURITY_CHECK_FAILED; причина: ZIP contains too many entries)'],
    ['the install command', MANAGED, 'error', 'Morvane: Пакет не прошёл проверку безопасности. (код: PACKAGE_SECURITY_CHECK_FAILED; причина: ZIP contains too many entries)'],
    ['the catalog reload', MANAGED, 'error', 'Morvane: не вышло (код: UNKNOWN_ERROR)'],
  ] as const)('a failure in %s (%s) puts the entry back to %s and says why', async (where, product, after, line) => {
    host.directory = 'D:/Games'
    host.on('install_product', () => {
      if (where === 'the install command') {
        throw {
          code: 'PACKAGE_SECURITY_CHECK_FAILED',
          message: 'Пакет не прошёл проверку безопасности.',
          details: 'ZIP contains too many entries',
        }
      }
      host.on('get_catalog', () => {
        throw null
      })
      return {}
    })
    const chooseDirectory = async () => {
      throw 'Действие не удалось'
    }

    await run(product, where === 'the folder dialog' ? { chooseDirectory } : {})

    expect(lines.at(-1)).toEqual(['failed', line])
    const stored = useInstallationsStore()
    expect(stored.byProduct(product.id)!.state).toBe(after)
    expect(stored.byProduct(product.id)).not.toHaveProperty('progress')
    expect(stored.previousStates).toEqual({})
    expect(stored.isActive(product.id)).toBe(false)
    expect(host.listenerCount('download-progress') + host.listenerCount('installation-progress')).toBe(0)
  })
})
