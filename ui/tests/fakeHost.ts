import type { HostCommand } from '../src/host/commands'
import type { MorvaneHost } from '../src/host/types'

type Handler = (args: Record<string, unknown> | undefined) => unknown

export interface FakeHost extends MorvaneHost {
  /** Every bridge call in order: commands, listen/unlisten and dialogs. */
  log: string[]
  calls: { command: string; args: Record<string, unknown> | undefined }[]
  /** Sends an event to the listeners currently attached. */
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
  /** Scripts a command of the contract; any other answers as unknown. */
  on(command: HostCommand, handler: Handler): FakeHost
  directory: string | null | unknown
}

/**
 * Stand-in for the launcher's bridge. Commands answer through `on` handlers;
 * a handler that throws makes the command reject with the thrown value, the
 * way the launcher rejects with a record or a text.
 */
export function createFakeHost(): FakeHost {
  const handlers = new Map<string, Handler>()
  const listeners = new Map<string, Set<(payload: unknown) => void>>()

  const host: FakeHost = {
    log: [],
    calls: [],
    directory: null,
    on(command, handler) {
      handlers.set(command, handler)
      return host
    },
    async invoke(command, args) {
      host.log.push(`invoke:${command}`)
      host.calls.push({ command, args })
      const handler = handlers.get(command)
      if (!handler) throw `Command ${command} not found`
      return await handler(args)
    },
    async listen(event, handler) {
      host.log.push(`listen:${event}`)
      const set = listeners.get(event) ?? new Set()
      set.add(handler)
      listeners.set(event, set)
      return () => {
        host.log.push(`unlisten:${event}`)
        set.delete(handler)
      }
    },
    async selectDirectory() {
      host.log.push('selectDirectory')
      return host.directory as string | null
    },
    emit(event, payload) {
      for (const listener of [...(listeners.get(event) ?? [])]) listener(payload)
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
  }
  return host
}

export function installHost(host: MorvaneHost): void {
  window.morvaneHost = host
}

export function removeHost(): void {
  delete window.morvaneHost
}

/** A promise whose settlement the test controls. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

export const flush = () => new Promise<void>((done) => setTimeout(done, 0))
