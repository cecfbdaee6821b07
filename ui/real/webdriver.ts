import { spawn, type ChildProcess } from 'node:child_process'
import { createServer } from 'node:net'
import { stopChild } from './service'

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
const DRIVER = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver'

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`)
  }
}

export interface WaitOptions {
  enabled?: boolean
  timeoutMs?: number
}

export interface Rect {
  x: number
  y: number
  width: number
  height: number
}

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer()
    server.once('error', fail)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number }
      server.close(() => done(port))
    })
  })
}

export async function waitUntil<T>(what: string, probe: () => Promise<T | undefined | null | false>, timeoutMs = 30_000): Promise<T> {
  const deadline = Date.now() + timeoutMs
  let last: unknown
  for (;;) {
    try {
      const value = await probe()
      if (value) return value
    } catch (error) {
      last = error
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`)
    await new Promise((done) => setTimeout(done, 100))
  }
}

/** One element of the page, as the driver names it. */
export class Element {
  constructor(
    private readonly session: Session,
    readonly id: string,
  ) {}
  private path(rest: string) {
    return `element/${this.id}/${rest}`
  }
  click() {
    return this.session.command('POST', this.path('click'), {})
  }
  type(text: string) {
    return this.session.command('POST', this.path('value'), { text })
  }
  clear() {
    return this.session.command('POST', this.path('clear'), {})
  }
  async text(): Promise<string> {
    return (await this.session.command('GET', this.path('text'))) as string
  }
  async enabled(): Promise<boolean> {
    return (await this.session.command('GET', this.path('enabled'))) as boolean
  }
  async displayed(): Promise<boolean> {
    return (await this.session.command('GET', this.path('displayed'))) as boolean
  }
  /**
   * Laid out and not hidden, judged by the page itself: the driver's own
   * displayed check calls some plainly shown text (a name inside a link) hidden.
   */
  async shown(): Promise<boolean> {
    return this.session.execute<boolean>(
      'const e = arguments[0]; return e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden"',
      { [ELEMENT]: this.id },
    )
  }
  async attribute(name: string): Promise<string | null> {
    return (await this.session.command('GET', this.path(`attribute/${name}`))) as string | null
  }
  async rect(): Promise<Rect> {
    return (await this.session.command('GET', this.path('rect'))) as Rect
  }
}

/** A W3C WebDriver session: plain HTTP and JSON to the driver. */
export class Session {
  constructor(
    private readonly base: string,
    readonly id: string,
  ) {}

  async command(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown): Promise<unknown> {
    const url = path === '' ? `${this.base}/session/${this.id}` : `${this.base}/session/${this.id}/${path}`
    return send(method, url, body)
  }

  async find(selector: string): Promise<Element | null> {
    return this.findBy('css selector', selector)
  }
  async findXPath(path: string): Promise<Element | null> {
    return this.findBy('xpath', path)
  }
  private async findBy(using: string, value: string): Promise<Element | null> {
    try {
      const found = (await this.command('POST', 'element', { using, value })) as Record<string, string>
      return new Element(this, found[ELEMENT])
    } catch (error) {
      if (error instanceof WebDriverError && error.error === 'no such element') return null
      throw error
    }
  }
  async findAll(selector: string): Promise<Element[]> {
    const found = (await this.command('POST', 'elements', { using: 'css selector', value: selector })) as Record<string, string>[]
    return found.map((item) => new Element(this, item[ELEMENT]))
  }
  /** Waits for an element that is shown (and enabled, when asked). */
  waitFor(selector: string, options: WaitOptions = {}): Promise<Element> {
    return this.waitBy('css selector', selector, options)
  }
  waitForXPath(path: string, options: WaitOptions = {}): Promise<Element> {
    return this.waitBy('xpath', path, options)
  }
  /** Waits for an element whose whole text is exactly this. */
  waitForText(text: string, options: WaitOptions & { tag?: string } = {}): Promise<Element> {
    return this.waitBy('xpath', `//${options.tag ?? '*'}[normalize-space(.)=${xpathString(text)}]`, options)
  }
  // The first shown match: a hidden copy earlier in the page must not hide a shown one.
  private waitBy(using: string, value: string, options: WaitOptions): Promise<Element> {
    return waitUntil(
      value,
      async () => {
        const found = (await this.command('POST', 'elements', { using, value })) as Record<string, string>[]
        for (const item of found) {
          const element = new Element(this, item[ELEMENT])
          if (!(await element.shown())) continue
          if (options.enabled && !(await element.enabled())) continue
          return element
        }
        return null
      },
      options.timeoutMs,
    )
  }
  execute<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.command('POST', 'execute/sync', { script, args }) as Promise<T>
  }
  /** Runs a script whose last argument is the callback that ends it. */
  executeAsync<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.command('POST', 'execute/async', { script, args }) as Promise<T>
  }
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.command('GET', 'screenshot')) as string, 'base64')
  }
  async windowRect(): Promise<Rect> {
    return (await this.command('GET', 'window/rect')) as Rect
  }
  async setWindowRect(rect: Partial<Rect>): Promise<Rect> {
    return (await this.command('POST', 'window/rect', rect)) as Rect
  }
  async title(): Promise<string> {
    return (await this.command('GET', 'title')) as string
  }
  async url(): Promise<string> {
    return (await this.command('GET', 'url')) as string
  }
  async close(): Promise<void> {
    await this.command('DELETE', '')
  }
}

export function xpathString(text: string): string {
  if (!text.includes('"')) return `"${text}"`
  return `concat(${text
    .split('"')
    .map((part) => `"${part}"`)
    .join(", '\"', ")})`
}

async function send(method: string, url: string, body?: unknown): Promise<unknown> {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await response.text()
  let parsed: { value?: unknown }
  try {
    parsed = JSON.parse(text) as { value?: unknown }
  } catch {
    throw new Error(`the driver answered ${method} ${url} with HTTP ${response.status}: ${text.slice(0, 200)}`)
  }
  const value = parsed.value as { error?: string; message?: string } | null
  if (!response.ok) throw new WebDriverError(value?.error ?? `HTTP ${response.status}`, value?.message ?? text)
  return parsed.value
}

/** WebKitWebDriver on a free loopback port; it starts the launcher for each session. */
export class Driver {
  private constructor(
    private readonly child: ChildProcess,
    readonly base: string,
  ) {}

  static async start(): Promise<Driver> {
    const port = await freePort()
    const child = spawn(DRIVER, [`--port=${port}`], { stdio: ['ignore', 'ignore', 'pipe'] })
    let errors = ''
    child.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()))
    const base = `http://127.0.0.1:${port}`
    try {
      await waitUntil(
        'WebKitWebDriver',
        async () => {
          if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited (${child.exitCode}): ${errors.trim()}`)
          const status = (await send('GET', `${base}/status`)) as { ready?: boolean }
          return status.ready !== undefined
        },
        15_000,
      )
    } catch (error) {
      await stopChild(child)
      throw error
    }
    return new Driver(child, base)
  }

  /** Starts the program under automation and opens a session on its window. */
  async session(binary: string, args: string[] = ['--automation']): Promise<Session> {
    const created = (await send('POST', `${this.base}/session`, {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    })) as { sessionId: string }
    return new Session(this.base, created.sessionId)
  }

  /** The driver's process: the programs it starts are its children. */
  get pid(): number {
    return this.child.pid ?? 0
  }

  stop(): Promise<void> {
    return stopChild(this.child)
  }
}
