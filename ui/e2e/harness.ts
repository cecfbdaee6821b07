import { existsSync } from 'node:fs'
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { tmpdir } from 'node:os'
import { extname, join, normalize, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium, type BrowserContext, type Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest'

const DIST = fileURLToPath(new URL('../dist', import.meta.url))
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium'

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.json': 'application/json',
}

export interface StaticServer {
  url: string
  close(): Promise<void>
}

/** Serves a built page (ui/dist unless told) on a free loopback port, the way the launcher serves its assets. */
export async function serveDist(dist: string = DIST): Promise<StaticServer> {
  if (!existsSync(join(dist, 'index.html'))) {
    throw new Error(`no built page in ${dist}: run "npm run build" first`)
  }
  const server: Server = createServer(async (request, response) => {
    try {
      const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname)
      let file = normalize(join(dist, path))
      if (file !== dist && !file.startsWith(dist + sep)) {
        response.writeHead(403).end()
        return
      }
      if (path.endsWith('/') || !(await stat(file).catch(() => null))?.isFile()) {
        file = join(dist, 'index.html')
      }
      const body = await readFile(file)
      response.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
      })
      response.end(body)
    } catch {
      response.writeHead(500).end()
    }
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections()
        server.close(() => done())
      }),
  }
}

export interface BrowserSession {
  context: BrowserContext
  newPage(): Promise<Page>
  close(): Promise<void>
}

/** Debian's Chromium, headless, with a throw-away profile; a scale factor of 2 is the browser's 200 % zoom. */
export async function openBrowser(options: { deviceScaleFactor?: number } = {}): Promise<BrowserSession> {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`Chromium not found at ${CHROMIUM}: apt-get install -y chromium`)
  }
  const profile = await mkdtemp(join(tmpdir(), 'morvane-ui-e2e-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 720 },
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    locale: 'ru-RU',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  return {
    context,
    async newPage() {
      const page = await context.newPage()
      // Nothing but the page's own server may be reached.
      await page.route(/^https?:\/\/(?!127\.0\.0\.1[:/])/, (route) => route.abort())
      return page
    },
    async close() {
      await context.close()
      await rm(profile, { recursive: true, force: true })
    },
  }
}

export interface PageSession {
  server: StaticServer
  browser: BrowserSession
  /** A fresh page for each test. */
  page: Page
}

/** Registers the hooks of a test file: the built page served and one browser for the file, a new page per test. */
export function usePageSession(options: { deviceScaleFactor?: number } = {}): PageSession {
  const session = {} as PageSession
  beforeAll(async () => {
    session.server = await serveDist()
    session.browser = await openBrowser(options)
  })
  afterAll(async () => {
    await session.browser?.close()
    await session.server?.close()
  })
  beforeEach(async () => {
    session.page = await session.browser.newPage()
  })
  afterEach(async () => {
    await session.page?.close()
  })
  return session
}
