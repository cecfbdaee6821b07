import { spawn, type ChildProcess } from 'node:child_process'
import type { Page } from 'playwright-core'
import { BINARIES, requireBuilt } from './build'
import { stopChild } from './service'

type Reply = { id: number; ok: unknown } | { id: number; error: unknown }
type Line = Reply | { id: null; error: unknown } | { event: string; payload: unknown }

/**
 * One `morvane-launcherctl serve` child: the same backend, state and folders
 * as the window, reached through JSON lines. Requests are matched to answers
 * by id; events are handed on in the order the child wrote them.
 */
export class ServeHost {
  private nextId = 1
  private readonly waiting = new Map<number, (reply: Reply) => void>()
  private readonly eventHandlers: ((event: string, payload: unknown) => Promise<void>)[] = []
  private queue: Promise<void> = Promise.resolve()
  private stderr = ''
  readonly events: { event: string; payload: unknown }[] = []
  /** Output lines that were not the host's JSON lines; a test expects none. */
  readonly faults: string[] = []

  private constructor(private readonly child: ChildProcess) {
    child.stderr!.on('data', (chunk: Buffer) => (this.stderr += chunk.toString()))
    let pending = ''
    child.stdout!.setEncoding('utf8')
    child.stdout!.on('data', (chunk: string) => {
      pending += chunk
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const text = pending.slice(0, end)
        pending = pending.slice(end + 1)
        // Answers wait for the events written before them, as in the window,
        // where both reach the page in order on one thread.
        this.queue = this.queue
          .then(() => this.take(text))
          .catch((error: unknown) => {
            this.faults.push(`${String(error)} on the line ${JSON.stringify(text.slice(0, 200))}`)
          })
      }
    })
  }

  static start(): ServeHost {
    requireBuilt(BINARIES.launcherctl)
    return new ServeHost(spawn(BINARIES.launcherctl, ['serve'], { stdio: ['pipe', 'pipe', 'pipe'] }))
  }

  private async take(text: string) {
    const line = JSON.parse(text) as Line
    if ('event' in line) {
      this.events.push(line)
      for (const handler of this.eventHandlers) await handler(line.event, line.payload)
      return
    }
    if (line.id === null) throw new Error(`serve refused a request: ${JSON.stringify(line.error)}`)
    this.waiting.get(line.id)?.(line)
    this.waiting.delete(line.id)
  }

  onEvent(handler: (event: string, payload: unknown) => Promise<void>) {
    this.eventHandlers.push(handler)
  }

  /** Sends one request; resolves to the whole answer line. */
  request(command: string, args: Record<string, unknown> = {}): Promise<Reply> {
    const id = this.nextId++
    return new Promise((done, fail) => {
      if (this.child.exitCode !== null) {
        fail(new Error(`serve has exited: ${this.stderr.trim()}`))
        return
      }
      this.waiting.set(id, done)
      this.child.stdin!.write(`${JSON.stringify({ id, command, args })}\n`)
    })
  }

  /** Sends one request; the answer, or a thrown error value. */
  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const reply = await this.request(command, args)
    if ('error' in reply) throw new Error(`${command} failed: ${JSON.stringify(reply.error)}`)
    return reply.ok
  }

  /** Ends input and waits for the host to finish its requests and exit. */
  async stop(): Promise<void> {
    this.child.stdin!.end()
    await new Promise<void>((done) => {
      if (this.child.exitCode !== null) return done()
      const hard = setTimeout(() => void stopChild(this.child).then(done), 30_000)
      this.child.once('exit', () => {
        clearTimeout(hard)
        done()
      })
    })
  }
}

/**
 * Installs `window.morvaneHost` before the page runs and forwards it to the
 * serve host: invoke as a request, listen as page-side handlers fed with the
 * host's events, selectDirectory answered by `chooseDirectory`.
 */
export async function bridgePage(page: Page, host: ServeHost, chooseDirectory: () => string | null): Promise<void> {
  await page.exposeBinding('__serveInvoke', (_source, command: string, args: Record<string, unknown>) =>
    host.request(command, args ?? {}),
  )
  await page.exposeBinding('__serveChoose', () => chooseDirectory())
  host.onEvent(async (event, payload) => {
    if (page.isClosed()) return
    await page
      .evaluate(([name, value]) => (window as unknown as { __serveEmit?: (n: string, v: unknown) => void }).__serveEmit?.(name, value), [
        event,
        payload,
      ] as const)
      .catch(() => undefined)
  })
  await page.addInitScript(() => {
    type Handler = (payload: unknown) => void
    const w = window as unknown as Record<string, unknown> & {
      __serveInvoke(command: string, args: unknown): Promise<{ ok?: unknown; error?: unknown }>
      __serveChoose(): Promise<string | null>
    }
    const listeners = new Map<string, Set<Handler>>()
    Object.defineProperty(window, '__serveEmit', {
      value: (event: string, payload: unknown) => {
        for (const handler of [...(listeners.get(event) ?? [])]) handler(payload)
      },
    })
    Object.defineProperty(window, 'morvaneHost', {
      enumerable: true,
      value: Object.freeze({
        async invoke(command: string, args?: Record<string, unknown>) {
          const reply = await w.__serveInvoke(String(command), args ?? {})
          if (Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok
          throw reply.error
        },
        listen(event: string, handler: Handler) {
          let handlers = listeners.get(event)
          if (!handlers) listeners.set(event, (handlers = new Set()))
          const own = (payload: unknown) => handler(payload)
          handlers.add(own)
          return Promise.resolve(() => {
            handlers.delete(own)
          })
        },
        selectDirectory: () => w.__serveChoose(),
      }),
    })
  })
}
