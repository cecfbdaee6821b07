import type { CommandAnswer, CommandArgs, HostCommand, HostEvent, HostEvents } from './commands'
import type { MorvaneHost } from './types'

/** The launcher's bridge, read on every call so a page never caches a stale one. */
export function getHost(): MorvaneHost | undefined {
  if (typeof window === 'undefined') return undefined
  return window.morvaneHost ?? undefined
}

export function hasHost(): boolean {
  return getHost() !== undefined
}

/**
 * Raised by bridge methods when the page runs as a preview outside the
 * launcher. It carries a code like a backend record so it is shown the same way.
 */
export class HostUnavailableError extends Error {
  readonly code = 'HOST_UNAVAILABLE'
  readonly details = 'launcher host is unavailable'

  constructor() {
    super('Действие доступно только в приложении Morvane Launcher.')
    this.name = 'HostUnavailableError'
  }
}

/** The bridge as the page calls it: names, arguments and answers follow the command map. */
export interface HostApi {
  invoke<C extends HostCommand>(command: C, ...args: CommandArgs<C>): Promise<CommandAnswer<C>>
  /** Resolves to the function that removes the listener again. */
  listen<E extends HostEvent>(event: E, handler: (payload: HostEvents[E]) => void): Promise<() => void>
  selectDirectory(): Promise<string | null>
}

/**
 * The one place where the untyped bridge meets the command map. The host's
 * answers are taken at the map's word; readers that must not trust them (a
 * session snapshot, the catalog's lists) check them again.
 */
export function typedHost(host: MorvaneHost): HostApi {
  return {
    invoke<C extends HostCommand>(command: C, ...args: CommandArgs<C>) {
      // Spread, so a command without arguments is sent without an arguments object.
      return host.invoke(command, ...args) as Promise<CommandAnswer<C>>
    },
    listen<E extends HostEvent>(event: E, handler: (payload: HostEvents[E]) => void) {
      return host.listen(event, handler as (payload: unknown) => void)
    },
    selectDirectory() {
      return host.selectDirectory()
    },
  }
}

export function requireHost(provider: () => MorvaneHost | undefined = getHost): HostApi {
  const host = provider()
  if (!host) throw new HostUnavailableError()
  return typedHost(host)
}
