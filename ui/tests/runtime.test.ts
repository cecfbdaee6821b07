import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it } from 'vitest'
import { useRuntimeStore } from '../src/stores/runtime'
import { createFakeHost, deferred, installHost, removeHost, type FakeHost } from './fakeHost'

describe('runtime store', () => {
  let host: FakeHost

  beforeEach(() => {
    host = createFakeHost()
    installHost(host)
    setActivePinia(createPinia())
  })

  it('keeps its lists free of duplicates', () => {
    const runtime = useRuntimeStore()
    runtime.setRunning('m', true)
    runtime.setRunning('m', true)
    runtime.setBusy('m', true)
    runtime.setBusy('m', true)
    expect(runtime.runningProductIds).toEqual(['m'])
    expect(runtime.busyProductIds).toEqual(['m'])
    runtime.setRunning('m', false)
    runtime.setBusy('m', false)
    expect(runtime.isRunning('m')).toBe(false)
    expect(runtime.isBusy('m')).toBe(false)
  })

  it('is busy while a launch runs, ignores a second one and marks the product running', async () => {
    const answer = deferred()
    host.on('launch_product', () => answer.promise)
    const runtime = useRuntimeStore()

    const first = runtime.launch('m', 'morv')
    expect(runtime.isBusy('m')).toBe(true)
    await runtime.launch('m', 'morv')
    await runtime.stop('m')
    answer.resolve(null)
    await first

    expect(host.calls).toEqual([{ command: 'launch_product', args: { productId: 'm' } }])
    expect(runtime.isRunning('m')).toBe(true)
    expect(runtime.isBusy('m')).toBe(false)
  })

  it('marks only Morvane running after a launch: other products are started and forgotten', async () => {
    host.on('launch_product', () => null)
    const runtime = useRuntimeStore()
    await runtime.launch('r', 'replays')
    await runtime.launch('m', 'morvane')
    expect(host.calls.map((call) => call.args)).toEqual([{ productId: 'r' }, { productId: 'm' }])
    expect(runtime.isRunning('r')).toBe(false)
    expect(runtime.isRunning('m')).toBe(true)
  })

  it('does not block other products while one is busy', async () => {
    const answer = deferred()
    host.on('launch_product', () => answer.promise).on('stop_product', () => null)
    const runtime = useRuntimeStore()
    runtime.setRunning('other', true)
    const launch = runtime.launch('m', 'morv')
    await runtime.stop('other')
    expect(runtime.isRunning('other')).toBe(false)
    answer.resolve(null)
    await launch
  })

  it.each(['launch', 'stop'] as const)('a failed %s is re-raised, clears busy and keeps the running flag', async (action) => {
    const failure = { code: 'MORVANE_STOP_FAILED', message: 'm', details: 'd' }
    host.on(`${action}_product`, () => {
      throw failure
    })
    const runtime = useRuntimeStore()
    runtime.setRunning('m', action === 'stop')
    await expect(action === 'launch' ? runtime.launch('m', 'morv') : runtime.stop('m')).rejects.toBe(failure)
    expect(runtime.isBusy('m')).toBe(false)
    expect(runtime.isRunning('m')).toBe(action === 'stop')
  })

  it('stop clears the running flag on success', async () => {
    host.on('stop_product', () => null)
    const runtime = useRuntimeStore()
    runtime.setRunning('m', true)
    await runtime.stop('m')
    expect(runtime.isRunning('m')).toBe(false)
  })

  it('refresh follows the backend answer', async () => {
    let running = true
    host.on('product_runtime', (args) => ({ productId: args!.productId, running }))
    const runtime = useRuntimeStore()
    await runtime.refresh('m')
    expect(runtime.isRunning('m')).toBe(true)
    running = false
    await runtime.refresh('m')
    expect(runtime.isRunning('m')).toBe(false)
  })

  it('refresh sends nothing in the preview', async () => {
    removeHost()
    setActivePinia(createPinia())
    const runtime = useRuntimeStore()
    await runtime.refresh('m')
    expect(host.calls).toEqual([])
  })
})
