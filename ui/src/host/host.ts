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

export function requireHost(provider: () => MorvaneHost | undefined = getHost): MorvaneHost {
  const host = provider()
  if (!host) throw new HostUnavailableError()
  return host
}
