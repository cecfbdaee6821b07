import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import type { CatalogAnswer, ProductView } from '../src/host/types'
import { useCatalogStore } from '../src/stores/catalog'
import { useInstallationsStore } from '../src/stores/installations'
import { createFakeHost, deferred, installHost, removeHost, type FakeHost } from './fakeHost'

const PRODUCT: ProductView = {
  id: '4e1f2a3b-0000-4000-8000-000000000001',
  slug: 'morv',
  name: 'Morvane',
  description: 'Голос',
  version: '1.1.0',
  sizeBytes: 1024,
  artwork: 'morv',
  available: true,
  installationTarget: 'managed_products',
}

const ANSWER: CatalogAnswer = {
  products: [PRODUCT],
  installations: [
    { productId: PRODUCT.id, state: 'installed', installedVersion: '1.1.0', installationPath: 'C:/apps/morv', canLaunch: true },
  ],
}

describe('catalog store in the preview', () => {
  beforeEach(() => {
    removeHost()
    setActivePinia(createPinia())
  })

  it('holds the two sample products and refresh only marks it loaded', async () => {
    const catalog = useCatalogStore()
    expect(catalog.products.map((product) => [product.id, product.slug, product.version, product.sizeBytes])).toEqual([
      ['morv-voice', 'morv', '1.0.0', 60 * 1024 * 1024],
      ['replays', 'replays', '0.2.5', 123 * 1024 * 1024],
    ])
    await catalog.refresh()
    expect(catalog.loaded).toBe(true)
    expect(catalog.products).toHaveLength(2)
    expect(useInstallationsStore().installations).toHaveLength(2)
  })
})

describe('catalog store inside the host', () => {
  let host: FakeHost

  beforeEach(() => {
    host = createFakeHost()
    installHost(host)
    setActivePinia(createPinia())
  })

  it('loads products and installations and is loading meanwhile', async () => {
    const answer = deferred<CatalogAnswer>()
    host.on('get_catalog', () => answer.promise)
    const catalog = useCatalogStore()
    const refresh = catalog.refresh()
    expect(catalog.loading).toBe(true)
    answer.resolve(ANSWER)
    await refresh
    expect(catalog.loading).toBe(false)
    expect(catalog.loaded).toBe(true)
    expect(catalog.products).toEqual([PRODUCT])
    expect(useInstallationsStore().byProduct(PRODUCT.id)!.state).toBe('installed')
  })

  it('a first failed load leaves empty lists and the formatted error, and re-raises', async () => {
    host.on('get_catalog', () => {
      throw 'API request failed: error sending request for url (https://api.heronwick.ru/api/v1/products)'
    })
    const catalog = useCatalogStore()
    await expect(catalog.refresh()).rejects.toContain('API request failed')
    expect(catalog.error).toBe(
      'Не удалось связаться с сервисом Morvane. Проверьте подключение к интернету и повторите попытку. ' +
        '(код: API; причина: API request failed: error sending request for url (https://api.heronwick.ru/api/v1/products))',
    )
    expect(catalog.loaded).toBe(false)
    expect(catalog.loading).toBe(false)
    expect(catalog.products).toEqual([])
  })

  it('a later failed reload keeps what was loaded and a success clears the error', async () => {
    let fail = false
    host.on('get_catalog', () => {
      if (fail) throw null
      return ANSWER
    })
    const catalog = useCatalogStore()
    await catalog.refresh()
    fail = true
    await expect(catalog.refresh()).rejects.toBeNull()
    expect(catalog.error).toBe('Не удалось загрузить каталог. (код: UNKNOWN_ERROR)')
    expect(catalog.products).toEqual([PRODUCT])
    expect(useInstallationsStore().installations).toHaveLength(1)
    fail = false
    await catalog.refresh()
    expect(catalog.error).toBe('')
  })
})
