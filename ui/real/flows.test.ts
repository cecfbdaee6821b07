/**
 * The interface in Chromium against the real backend: a bridge installed
 * before the page runs forwards every command to `morvane-launcherctl serve`,
 * which talks to the local service. Run inside scripts/with-test-session
 * (scripts/suites/ui-backend). With MORVANE_UPDATE_SCREENSHOTS=1 the main
 * screens are written to docs/screenshots/.
 */
import { existsSync, mkdirSync, rmSync } from 'node:fs'
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { openBrowser, serveDist, type BrowserSession, type StaticServer } from '../e2e/harness'
import { ARTIFACTS, BUILD_PAGE, ROOT } from './build'
import { bridgePage, ServeHost } from './serveBridge'
import { PLAYER, startService, useShortRuntimeDir, type LocalService } from './service'

const REPLAYS = '49823fce-9fa4-4891-af9e-37b3608313c1'
const SHOTS = join(ARTIFACTS, 'flows')
const DOCS = join(ROOT, 'docs', 'screenshots')
const ONE_ERROR_LINE = /^[^\n]+ \(код: [A-Z][A-Z0-9_]+(; причина: [^\n]+)?\)$/

let service: LocalService
let host: ServeHost
let server: StaticServer
let browser: BrowserSession
let page: Page
let folders: string
let chosen: string | null = null
let restoreRuntimeDir: (() => Promise<void>) | undefined

async function shot(name: string, docsName?: string) {
  await page.screenshot({ path: join(SHOTS, `${name}.png`) })
  if (docsName && process.env.MORVANE_UPDATE_SCREENSHOTS === '1') {
    // Transitions settle first, so the pictures do not catch a fade.
    await page.waitForTimeout(500)
    await page.screenshot({ path: join(DOCS, `${docsName}.png`) })
  }
}

const homeNotice = () => page.locator('.notice .notice__text:not(.live-empty)')
const card = (name: string) => page.getByRole('article', { name })
const nav = (name: string) => page.getByRole('navigation').getByRole('link', { name, exact: true })

beforeAll(async () => {
  // Pictures of an earlier run would pass for this one's.
  rmSync(SHOTS, { recursive: true, force: true })
  mkdirSync(SHOTS, { recursive: true })
  if (process.env.MORVANE_UPDATE_SCREENSHOTS === '1') mkdirSync(DOCS, { recursive: true })
  folders = await mkdtemp(join(tmpdir(), 'morvane-flows-'))
  service = await startService()
  restoreRuntimeDir = await useShortRuntimeDir()
  host = ServeHost.start()
  server = await serveDist(BUILD_PAGE)
  browser = await openBrowser()
  page = await browser.newPage()
  await bridgePage(page, host, () => chosen)
  await page.goto(server.url)
}, 120_000)

afterEach(async (context) => {
  if (context.task.result?.state === 'fail') {
    await page.screenshot({ path: join(SHOTS, `failed-${context.task.name.replace(/[^\p{L}\p{N}]+/gu, '-')}.png`) }).catch(() => undefined)
  }
  expect(host.faults).toEqual([])
})

afterAll(async () => {
  await browser?.close()
  await server?.close()
  await host?.stop()
  await service?.stop()
  await restoreRuntimeDir?.()
  if (folders) await rm(folders, { recursive: true, force: true })
})

describe('the interface on the real backend', () => {
  it('refuses a wrong password in one line, then signs in', async () => {
    const email = page.locator('input[name="email"]')
    await email.waitFor()
    await shot('1-sign-in', 'sign-in')
    await email.fill(PLAYER.email)
    await page.locator('input[name="password"]').fill('not-the-password')
    await page.getByRole('button', { name: 'Войти' }).click()
    const alert = page.getByRole('alert')
    await expect.poll(() => alert.textContent(), { timeout: 30_000 }).toMatch(/^Неверный email или пароль\. \(код: INVALID_CREDENTIALS/)
    expect(await alert.textContent()).toMatch(ONE_ERROR_LINE)

    await page.locator('input[name="password"]').fill(PLAYER.password)
    await page.getByRole('button', { name: 'Войти' }).click()
    await card('Morvane').getByRole('button', { name: 'Загрузить продукт' }).waitFor({ timeout: 30_000 })
    await page.getByText(PLAYER.nickname, { exact: true }).first().waitFor()
    await shot('2-home', 'home')
  })

  it('installs Morvane with progress to the end', async () => {
    const seen = host.events.length
    await page.evaluate(() => {
      const w = window as unknown as { __percents: number[]; morvaneHost: { listen(e: string, h: (p: { percent: number }) => void): Promise<unknown> } }
      w.__percents = []
      return w.morvaneHost.listen('download-progress', (payload) => w.__percents.push(payload.percent))
    })
    await card('Morvane').getByRole('button', { name: 'Загрузить продукт' }).click()
    await homeNotice().filter({ hasText: /^Morvane: установка завершена\.$/ }).waitFor({ timeout: 60_000 })
    await card('Morvane').getByRole('button', { name: 'Запустить продукт' }).waitFor()
    const phases = host.events
      .slice(seen)
      .filter((line) => line.event === 'installation-progress')
      .map((line) => (line.payload as { phase: string }).phase)
    expect(phases).toEqual(['downloading', 'installing', 'completed'])
    const percents = await page.evaluate(() => (window as unknown as { __percents: number[] }).__percents)
    expect(percents.length).toBeGreaterThan(0)
    expect(percents.at(-1)).toBe(100)
    expect([...percents].sort((a, b) => a - b)).toEqual(percents)
  })

  it('starts Morvane and stops it', async () => {
    await card('Morvane').getByRole('button', { name: 'Запустить продукт' }).click()
    const stop = card('Morvane').getByRole('button', { name: 'Остановить Morvane' })
    await stop.waitFor({ timeout: 60_000 })
    const morv = (await host.invoke('get_catalog')) as { products: { id: string; slug: string }[] }
    const id = morv.products.find((product) => product.slug === 'morv')!.id
    expect(await host.invoke('product_runtime', { productId: id })).toMatchObject({ running: true })
    await stop.click()
    await homeNotice().filter({ hasText: /^Morvane: остановлен\.$/ }).waitFor({ timeout: 30_000 })
    await card('Morvane').getByRole('button', { name: 'Запустить продукт' }).waitFor()
    expect(await host.invoke('product_runtime', { productId: id })).toMatchObject({ running: false })
  })

  it('shows an older modification in the updates badge and list, and updates it into a chosen folder', async () => {
    // The player had installed 1.0.0 into the game's folder before.
    const game = join(folders, 'game-old')
    mkdirSync(game)
    await host.invoke('install_product', {
      request: { productId: REPLAYS, productIdentifier: 'replays', version: '1.0.0', selectedDirectory: game },
    })
    await page.reload()
    await card('Записи боёв').getByRole('button', { name: 'Обновить продукт' }).waitFor({ timeout: 30_000 })
    await expect.poll(() => nav('Обновления').locator('.hw-badge').textContent()).toBe('1')

    await nav('Обновления').click()
    const row = page.getByRole('listitem').filter({ has: page.getByRole('heading', { name: 'Записи боёв' }) })
    await row.waitFor()
    expect(await row.textContent()).toContain('Установлена 1.0.0 · Доступна 1.1.0')
    expect(await page.locator('.collection__list > li').count()).toBe(1)
    await shot('3-updates', 'updates')

    chosen = join(folders, 'game')
    mkdirSync(chosen)
    await row.getByRole('button', { name: 'Обновить' }).click()
    await card('Записи боёв').getByRole('button', { name: 'Обновить продукт' }).click()
    await homeNotice().filter({ hasText: /^Записи боёв: установка завершена\.$/ }).waitFor({ timeout: 60_000 })
    expect(existsSync(join(chosen, 'mods', 'replays'))).toBe(true)
    await expect.poll(() => nav('Обновления').locator('.hw-badge').count()).toBe(0)
    const catalog = (await host.invoke('get_catalog')) as { installations: { productId: string; installedVersion: string; installationPath: string }[] }
    expect(catalog.installations.find((item) => item.productId === REPLAYS)).toMatchObject({
      installedVersion: '1.1.0',
      installationPath: join(chosen, 'mods', 'replays'),
    })
  })

  it('removes the modification after the dialog', async () => {
    await nav('Установленные').click()
    const row = page.getByRole('listitem').filter({ has: page.getByRole('heading', { name: 'Записи боёв' }) })
    await row.waitFor()
    await page.getByRole('listitem').filter({ has: page.getByRole('heading', { name: 'Morvane' }) }).waitFor()
    await shot('4-installed', 'installed')

    await row.getByRole('button', { name: 'Удалить' }).click()
    const dialog = page.getByRole('dialog', { name: 'Удалить Записи боёв?' })
    await dialog.waitFor()
    await dialog.getByRole('button', { name: 'Отмена' }).click()
    await dialog.waitFor({ state: 'detached' })
    expect(existsSync(join(chosen!, 'mods', 'replays'))).toBe(true)

    await row.getByRole('button', { name: 'Удалить' }).click()
    await dialog.getByRole('button', { name: 'Удалить' }).click()
    await page.getByRole('status').filter({ hasText: /^Записи боёв: пакет полностью удалён\.$/ }).waitFor({ timeout: 30_000 })
    await row.waitFor({ state: 'detached' })
    expect(existsSync(join(chosen!, 'mods', 'replays'))).toBe(false)
  })

  it('edits the profile and changes the password with their messages', async () => {
    await page.getByRole('link', { name: 'Открыть профиль' }).click()
    await page.getByRole('heading', { name: PLAYER.nickname, level: 1 }).waitFor()
    await shot('5-profile', 'profile')

    await page.locator('input[name="nickname"]').fill('Стрелок Второй')
    await page.getByRole('button', { name: 'Сохранить профиль' }).click()
    await page.getByRole('status').filter({ hasText: 'Профиль обновлён.' }).waitFor({ timeout: 30_000 })
    await page.getByRole('heading', { name: 'Стрелок Второй', level: 1 }).waitFor()

    const form = page.locator('form').filter({ has: page.locator('input[name="currentPassword"]') })
    const fill = async (current: string) => {
      await page.locator('input[name="currentPassword"]').fill(current)
      await page.locator('input[name="newPassword"]').fill('Another-Demo-2025')
      await page.locator('input[name="newPasswordConfirmation"]').fill('Another-Demo-2025')
      await form.getByRole('button', { name: 'Изменить пароль' }).click()
    }
    await fill('wrong-current-password')
    const alert = page.getByRole('alert')
    await expect.poll(() => alert.textContent(), { timeout: 30_000 }).toMatch(/^Текущий пароль указан неверно\. \(код: CURRENT_PASSWORD_INVALID/)
    expect(await alert.textContent()).toMatch(ONE_ERROR_LINE)

    await fill(PLAYER.password)
    await page.getByRole('status').filter({ hasText: 'Пароль изменён. Остальные сессии завершены.' }).waitFor({ timeout: 30_000 })
  })

  it('shows a failure as one formatError line', async () => {
    await service.fault({ kind: 'status', path: 'products/wickstats/download', status: 503, times: 1 })
    await nav('Главная').click()
    await card('Статистика экипажа').getByRole('button', { name: 'Загрузить продукт' }).click()
    const text = await homeNotice().filter({ hasText: /^Статистика экипажа: .*\(код: / }).textContent({ timeout: 30_000 })
    expect(text).toMatch(/^Статистика экипажа: /)
    expect(text!.slice('Статистика экипажа: '.length)).toMatch(ONE_ERROR_LINE)
    await shot('6-failure')
  })
})
