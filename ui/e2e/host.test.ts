import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { HostCommand } from '../src/host/commands'
import { openBrowser, serveDist, type BrowserSession, type StaticServer } from './harness'

/**
 * A scripted launcher bridge installed before the page runs. Commands answer
 * from `window.__answers` (a value, or `{ reject: value }`), `install_product`
 * waits until the test calls `__finishInstall`, and every call is logged.
 * The cases are the contract's names (the type gate refuses any other), and a
 * command with no case answers as one the launcher does not know.
 */
function fakeLauncher(options: { restoreDelayMs: number; directory: string | null }) {
  const calls: { command: string; args: unknown }[] = []
  const listeners: Record<string, ((payload: unknown) => void)[]> = {}
  let finishInstall: ((value: unknown) => void) | undefined
  const product = (id: string, slug: string, name: string, target: string) => ({
    id,
    slug,
    name,
    description: `${name}: описание`,
    version: '2.0.0',
    sizeBytes: 5 * 1024 * 1024,
    artwork: slug === 'morv' ? 'morv' : 'replays',
    available: true,
    installationTarget: target,
  })
  const view = (productId: string, state: string) => ({
    productId,
    state,
    installedVersion: state === 'not_installed' ? null : '1.0.0',
    installationPath: state === 'not_installed' ? null : 'C:/Heron',
    canLaunch: state !== 'not_installed',
  })
  const w = window as unknown as Record<string, unknown>
  const catalog = {
    products: [product('p-morv', 'morv', 'Morvane', 'managed_products'), product('p-mod', 'tracer', 'Tracer', 'game_directory')],
    installations: [view('p-morv', 'not_installed'), view('p-mod', 'update_available')],
  }
  w.__calls = calls
  w.__catalog = catalog
  w.__emit = (event: string, payload: unknown) => (listeners[event] ?? []).forEach((listener) => listener(payload))
  w.__finishInstall = (value: unknown) => finishInstall?.(value)
  w.morvaneHost = {
    invoke(command: HostCommand, args?: unknown) {
      calls.push({ command, args })
      const user = { id: 'u', displayName: 'Heron', email: 'heron@heronwick.ru', playerId: '7', emailVerified: true, createdAt: '2025-03-05T10:00:00Z' }
      switch (command) {
        case 'auth_restore':
          return new Promise((done) =>
            setTimeout(() => done({ status: 'authenticated', user, pendingEmail: null }), options.restoreDelayMs),
          )
        case 'get_catalog':
          return Promise.resolve(w.__catalog)
        case 'product_runtime':
          return Promise.resolve({ productId: (args as { productId: string }).productId, running: false })
        case 'install_product':
          return new Promise((done) => {
            finishInstall = done
          })
        default:
          return Promise.reject(`Command ${command} not found`)
      }
    },
    listen(event: string, handler: (payload: unknown) => void) {
      calls.push({ command: `listen:${event}`, args: null })
      ;(listeners[event] ??= []).push(handler)
      return Promise.resolve(() => {
        calls.push({ command: `unlisten:${event}`, args: null })
        listeners[event] = listeners[event].filter((item) => item !== handler)
      })
    },
    selectDirectory() {
      calls.push({ command: 'selectDirectory', args: null })
      return Promise.resolve(options.directory)
    },
  }
}

let server: StaticServer
let browser: BrowserSession
let page: Page

beforeAll(async () => {
  server = await serveDist()
  browser = await openBrowser()
})

afterAll(async () => {
  await browser?.close()
  await server?.close()
})

beforeEach(async () => {
  page = await browser.newPage()
})

afterEach(async () => {
  await page.close()
})

const calls = () => page.evaluate(() => (window as unknown as { __calls: { command: string; args: unknown }[] }).__calls)

describe('inside a launcher bridge', () => {
  it('reloading on the installed list shows the start screen, then the installed list', async () => {
    await page.addInitScript(fakeLauncher, { restoreDelayMs: 700, directory: null })
    await page.goto(`${server.url}#/installed`)
    await page.getByRole('status', { name: 'Загрузка' }).waitFor()
    await page.getByRole('heading', { name: 'Установленные', level: 1 }).waitFor()
    await page.reload()
    await page.getByRole('status', { name: 'Загрузка' }).waitFor()
    await page.getByRole('heading', { name: 'Установленные', level: 1 }).waitFor()
    expect(page.url()).toContain('#/installed')
  })

  it('a cancelled folder dialog shows the cancel notice and leaves the card as it was', async () => {
    await page.addInitScript(fakeLauncher, { restoreDelayMs: 0, directory: null })
    await page.goto(server.url)
    await page.getByRole('button', { name: 'Обновить продукт' }).click()
    await page.getByRole('status').filter({ hasText: 'Tracer: установка отменена.' }).waitFor()
    expect(await page.getByRole('button', { name: 'Обновить продукт' }).isEnabled()).toBe(true)
    expect((await calls()).some((call) => call.command === 'install_product')).toBe(false)
  })

  it('installs with progress from the launcher events and reloads the catalog', async () => {
    await page.addInitScript(fakeLauncher, { restoreDelayMs: 0, directory: null })
    await page.goto(server.url)
    await page.getByRole('button', { name: 'Загрузить продукт' }).click()
    await page.getByText('Morvane: подготовка загрузки…').waitFor()

    await page.evaluate(() => {
      const emit = (window as unknown as { __emit: (event: string, payload: unknown) => void }).__emit
      emit('download-progress', { productId: 'p-morv', downloadedBytes: 1, totalBytes: 3, percent: 33 })
    })
    await page.getByRole('button', { name: 'Загрузка 33%' }).waitFor()
    await page.getByText('Morvane: загружено 33%').waitFor()

    await page.evaluate(() => {
      const w = window as unknown as Record<string, (...args: unknown[]) => void> & { __catalog: { installations: { productId: string; state: string; canLaunch: boolean }[] } }
      w.__emit('installation-progress', { productId: 'p-morv', phase: 'installing' })
    })
    await page.getByRole('button', { name: 'Установка продукта' }).waitFor()
    await page.getByText('Morvane: безопасная установка…').waitFor()

    await page.evaluate(() => {
      const w = window as unknown as { __catalog: { installations: Record<string, unknown>[] }; __finishInstall: (value: unknown) => void }
      w.__catalog.installations[0] = { productId: 'p-morv', state: 'installed', installedVersion: '2.0.0', installationPath: 'C:/apps/morv', canLaunch: true }
      w.__finishInstall({ productId: 'p-morv', version: '2.0.0', installationPath: 'C:/apps/morv', canLaunch: true })
    })
    await page.getByText('Morvane: установка завершена.').waitFor()
    await page.getByRole('article', { name: 'Morvane' }).getByRole('button', { name: 'Запустить продукт' }).waitFor()

    const log = (await calls()).map((call) => call.command)
    const install = log.indexOf('install_product')
    expect(log.slice(install - 2, install + 3)).toEqual([
      'listen:download-progress',
      'listen:installation-progress',
      'install_product',
      'unlisten:installation-progress',
      'unlisten:download-progress',
    ])
    expect(log.filter((command) => command === 'get_catalog').length).toBe(2)
  })
})
