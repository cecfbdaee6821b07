import { beforeEach, describe, expect, it } from 'vitest'
import { HostUnavailableError } from '../src/host/host'
import { ProductBridge } from '../src/host/productBridge'
import type { DownloadProgress, InstallationProgress } from '../src/host/types'
import { createFakeHost, deferred, installHost, removeHost, type FakeHost } from './fakeHost'

const REQUEST = { productId: 'p-1', productIdentifier: 'morv', version: '1.2.0' }

describe('ProductBridge.install', () => {
  let host: FakeHost
  let bridge: ProductBridge

  beforeEach(() => {
    host = createFakeHost()
    installHost(host)
    bridge = new ProductBridge()
  })

  it('subscribes to both events before the command and unsubscribes after it', async () => {
    host.on('install_product', () => ({ ...REQUEST, installationPath: 'C:/apps/morv', canLaunch: true }))
    await bridge.install(REQUEST, () => {}, () => {})
    expect(host.log).toEqual([
      'listen:download-progress',
      'listen:installation-progress',
      'invoke:install_product',
      'unlisten:installation-progress',
      'unlisten:download-progress',
    ])
    expect(host.calls[0].args).toEqual({ request: REQUEST })
    expect(host.listenerCount('download-progress')).toBe(0)
    expect(host.listenerCount('installation-progress')).toBe(0)
  })

  it('unsubscribes both listeners when the command fails, and passes the failure on', async () => {
    const failure = { code: 'DOWNLOAD_FAILED', message: 'm', details: 'd' }
    host.on('install_product', () => {
      throw failure
    })
    await expect(bridge.install(REQUEST, () => {}, () => {})).rejects.toBe(failure)
    expect(host.listenerCount('download-progress')).toBe(0)
    expect(host.listenerCount('installation-progress')).toBe(0)
  })

  it('drops the first listener and sends nothing when the second subscription fails', async () => {
    const listen = host.listen.bind(host)
    host.listen = async (event, handler) => {
      if (event === 'installation-progress') throw 'event bus closed'
      return listen(event, handler)
    }
    await expect(bridge.install(REQUEST, () => {}, () => {})).rejects.toBe('event bus closed')
    expect(host.calls).toEqual([])
    expect(host.listenerCount('download-progress')).toBe(0)
  })

  it('passes on only the events of its own product while the command runs', async () => {
    const command = deferred()
    host.on('install_product', () => command.promise)
    const downloads: DownloadProgress[] = []
    const phases: InstallationProgress[] = []
    const running = bridge.install(REQUEST, (event) => downloads.push(event), (event) => phases.push(event))
    await new Promise((done) => setTimeout(done, 0))

    host.emit('installation-progress', { productId: 'p-1', phase: 'downloading' })
    host.emit('download-progress', { productId: 'other', downloadedBytes: 1, totalBytes: 2, percent: 50 })
    host.emit('download-progress', { productId: 'p-1', downloadedBytes: 5, totalBytes: 10, percent: 50 })
    host.emit('download-progress', null)
    host.emit('installation-progress', { productId: 'p-1', phase: 'installing' })
    command.resolve({})
    await running
    host.emit('download-progress', { productId: 'p-1', downloadedBytes: 10, totalBytes: 10, percent: 100 })

    expect(downloads.map((event) => event.percent)).toEqual([50])
    expect(phases.map((event) => event.phase)).toEqual(['downloading', 'installing'])
  })

  it('sends selectedDirectory only when a folder was chosen', async () => {
    host.on('install_product', () => ({}))
    await bridge.install({ ...REQUEST, selectedDirectory: 'D:/Games/Heron Wicks' }, () => {}, () => {})
    await bridge.install({ ...REQUEST, selectedDirectory: '' }, () => {}, () => {})
    expect(host.calls.map((call) => call.args)).toEqual([
      { request: { ...REQUEST, selectedDirectory: 'D:/Games/Heron Wicks' } },
      { request: REQUEST },
    ])
  })
})

describe('ProductBridge commands', () => {
  let host: FakeHost
  let bridge: ProductBridge

  beforeEach(() => {
    host = createFakeHost()
    installHost(host)
    bridge = new ProductBridge()
  })

  it.each([
    ['D:/Games', 'D:/Games'],
    [null, null],
    ['', null],
    [['D:/a', 'D:/b'], null],
  ])('folder dialog answer %j gives %j', async (answer, expected) => {
    host.directory = answer
    expect(await bridge.selectInstallationDirectory()).toBe(expected)
  })

  it('sends the product id to launch, runtime, stop and uninstall', async () => {
    for (const command of ['launch_product', 'stop_product', 'uninstall_product'] as const) host.on(command, () => null)
    host.on('product_runtime', () => ({ productId: 'p-1', running: true }))
    await bridge.launch('p-1')
    expect(await bridge.getRuntime('p-1')).toEqual({ productId: 'p-1', running: true })
    await bridge.stop('p-1')
    await bridge.uninstall('p-1')
    expect(host.calls).toEqual([
      { command: 'launch_product', args: { productId: 'p-1' } },
      { command: 'product_runtime', args: { productId: 'p-1' } },
      { command: 'stop_product', args: { productId: 'p-1' } },
      { command: 'uninstall_product', args: { productId: 'p-1' } },
    ])
  })

  it('fails every command with a shown reason when there is no host', async () => {
    removeHost()
    await expect(bridge.getCatalog()).rejects.toBeInstanceOf(HostUnavailableError)
    await expect(bridge.selectInstallationDirectory()).rejects.toBeInstanceOf(HostUnavailableError)
    await expect(bridge.install(REQUEST, () => {}, () => {})).rejects.toBeInstanceOf(HostUnavailableError)
  })
})
