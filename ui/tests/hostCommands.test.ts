import { beforeEach, describe, expect, expectTypeOf, it } from 'vitest'
import type {
  CommandAnswer,
  ContractArgs,
  HostCommand,
  HostCommands,
  HostEvent,
  HostEvents,
} from '../src/host/commands'
import { HostUnavailableError, requireHost, typedHost, type HostApi } from '../src/host/host'
import type {
  CatalogAnswer,
  DownloadProgress,
  InstallResult,
  InstallationProgress,
  MorvaneHost,
  RuntimeAnswer,
  SessionSnapshot,
} from '../src/host/types'
import { createFakeHost, installHost, removeHost, type FakeHost } from './fakeHost'

type MapArgs<C extends HostCommand> = HostCommands[C]['args'] extends undefined
  ? never
  : keyof HostCommands[C]['args']
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false
/** The commands whose arguments in the map are not the contract's: none. */
type CommandsWhoseArgumentsDiffer = {
  [C in HostCommand]: Same<MapArgs<C>, ContractArgs<C>> extends true ? never : C
}[HostCommand]

describe('the typed bridge', () => {
  let host: FakeHost

  beforeEach(() => {
    host = createFakeHost()
    installHost(host)
  })

  it('sends commands with the arguments object as given, and none for a command without one', async () => {
    const arities: number[] = []
    const counting: MorvaneHost = {
      ...host,
      invoke(...call: Parameters<MorvaneHost['invoke']>) {
        arities.push(call.length)
        return host.invoke(...call)
      },
    }
    host.on('auth_restore', () => 'restored').on('install_product', () => 'installed')
    const bridge = typedHost(counting)
    const request = { productId: 'p', productIdentifier: 'morv', version: '1.0.0' }

    expect(await bridge.invoke('auth_restore')).toBe('restored')
    expect(await bridge.invoke('install_product', { request })).toBe('installed')
    expect(host.calls).toEqual([
      { command: 'auth_restore', args: undefined },
      { command: 'install_product', args: { request } },
    ])
    expect(arities).toEqual([1, 2])
  })

  it('passes a rejection on as the value the host rejected with', async () => {
    const failure = { code: 'MORVANE_RUNNING', message: 'm', details: 'd' }
    host.on('uninstall_product', () => {
      throw failure
    })
    await expect(requireHost().invoke('uninstall_product', { productId: 'p' })).rejects.toBe(failure)
    await expect(requireHost().invoke('get_catalog')).rejects.toBe('Command get_catalog not found')
  })

  it('hands events to the listener until it is removed', async () => {
    const seen: DownloadProgress[] = []
    const unlisten = await requireHost().listen('download-progress', (payload) => seen.push(payload))
    const event = { productId: 'p', downloadedBytes: 1, totalBytes: 2, percent: 50 }
    host.emit('download-progress', event)
    unlisten()
    host.emit('download-progress', { ...event, percent: 100 })
    expect(seen).toEqual([event])
    expect(host.log).toEqual(['listen:download-progress', 'unlisten:download-progress'])
  })

  it('reads the host on every call and refuses without one', async () => {
    host.directory = 'D:/Games'
    expect(await requireHost().selectDirectory()).toBe('D:/Games')
    removeHost()
    expect(() => requireHost()).toThrow(HostUnavailableError)
  })

  it('types every answer and payload after the command map', () => {
    expectTypeOf<CommandAnswer<'get_catalog'>>().toEqualTypeOf<CatalogAnswer>()
    expectTypeOf<CommandAnswer<'install_product'>>().toEqualTypeOf<InstallResult>()
    expectTypeOf<CommandAnswer<'product_runtime'>>().toEqualTypeOf<RuntimeAnswer>()
    expectTypeOf<CommandAnswer<'auth_login'>>().toEqualTypeOf<SessionSnapshot>()
    expectTypeOf<CommandAnswer<'launch_product'>>().toEqualTypeOf<null>()
    expectTypeOf<HostEvents['installation-progress']>().toEqualTypeOf<InstallationProgress>()
    expectTypeOf<HostEvent>().toEqualTypeOf<'download-progress' | 'installation-progress'>()
  })

  it('holds the commands the contract gives the window, each with the contract\'s arguments', () => {
    expectTypeOf<keyof HostCommands>().toEqualTypeOf<HostCommand>()
    expectTypeOf<CommandsWhoseArgumentsDiffer>().toEqualTypeOf<never>()
  })
})

// Never run: the type gate (vue-tsc) fails the build if any of these calls
// stops being an error, that is, if the map lets a wrong call through.
export function wrongCallsDoNotCompile(bridge: HostApi) {
  // @ts-expect-error an unknown command
  void bridge.invoke('install')
  // @ts-expect-error a command with arguments called without them
  void bridge.invoke('install_product')
  // @ts-expect-error a command without arguments called with some
  void bridge.invoke('get_catalog', {})
  // @ts-expect-error the request's members are required
  void bridge.invoke('install_product', { request: { productId: 'p' } })
  // @ts-expect-error the product id goes at the top level, not in a request
  void bridge.invoke('launch_product', { request: { productId: 'p' } })
  // @ts-expect-error product ids are texts
  void bridge.invoke('stop_product', { productId: 5 })
  // @ts-expect-error the login request has its own members
  void bridge.invoke('auth_login', { request: { email: 'a@b.ru', password: 'x' } })
  // @ts-expect-error an unknown event
  void bridge.listen('download_progress', () => undefined)
  // @ts-expect-error the installation phase is no download percentage
  void bridge.listen('installation-progress', (payload: DownloadProgress) => payload)
}
