/**
 * The real window under WebKitWebDriver: the launcher's own GTK window with
 * its embedded page and bridge, against the local service. Run inside
 * scripts/with-test-session and xvfb-run (scripts/suites/window).
 */
import { mkdirSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs'
import { writeFile } from 'node:fs/promises'
import { join } from 'node:path'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { ARTIFACTS, BINARIES, requireBuilt } from './build'
import { PLAYER, startService, useShortRuntimeDir, type LocalService } from './service'
import { Driver, waitUntil, xpathString, type Session } from './webdriver'
import { findWindow, screenshotWindow } from './xwindow'

const SHOTS = join(ARTIFACTS, 'window')
const card = (name: string) => `//article[.//h2[normalize-space(.)=${xpathString(name)}]]`
const cardButton = (name: string, label: string) => `${card(name)}//button[@aria-label=${xpathString(label)}]`
// The shown notice's text, in its status or its alert region.
const notice = '.notice .notice__text:not(.live-empty)'

let service: LocalService
let driver: Driver
let session: Session
let restoreRuntimeDir: (() => Promise<void>) | undefined

async function shot(name: string) {
  writeFileSync(join(SHOTS, `${name}.png`), screenshotWindow(xWindow().id))
}

async function noticeText(expected: RegExp, timeoutMs = 60_000): Promise<string> {
  return waitUntil(
    `a notice matching ${expected}`,
    async () => {
      const element = await session.find(notice)
      const text = element ? await element.text() : ''
      return expected.test(text) ? text : null
    },
    timeoutMs,
  )
}

/** Pids of processes running exactly this program. */
function running(executable: string): number[] {
  const pids: number[] = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === executable) pids.push(Number(entry))
    } catch {
      // gone, or not ours to read
    }
  }
  return pids
}

const xWindow = () => findWindow('Morvane Launcher')

beforeAll(async () => {
  requireBuilt(BINARIES.launcher)
  if (!process.env.DISPLAY) throw new Error('no display: run under xvfb-run')
  // Pictures of an earlier run would pass for this one's.
  rmSync(SHOTS, { recursive: true, force: true })
  mkdirSync(SHOTS, { recursive: true })
  service = await startService()
  restoreRuntimeDir = await useShortRuntimeDir()
  driver = await Driver.start()
  session = await driver.session(BINARIES.launcher)
}, 120_000)

afterEach(async (context) => {
  if (context.task.result?.state !== 'fail') return
  // What the window showed when a step failed, and the notice it held.
  const name = context.task.name.replace(/[^\p{L}\p{N}]+/gu, '-')
  await writeFile(join(SHOTS, `failed-${name}.png`), screenshotWindow(xWindow().id)).catch(() => undefined)
  const text = await session.find(notice).then((element) => element?.text()).catch(() => undefined)
  if (text) console.error(`notice when "${context.task.name}" failed: ${text}`)
})

afterAll(async () => {
  await session?.close().catch(() => undefined)
  await driver?.stop()
  await service?.stop()
  await restoreRuntimeDir?.()
})

describe('the launcher window', () => {
  it('opens as the settings say: title, 1280×720, centred, held at 1080×680 at the least', async () => {
    await session.waitFor('input[name="email"]', { enabled: true })
    const shown = xWindow()
    expect(shown.props).toContain('_NET_WM_NAME(UTF8_STRING) = "Morvane Launcher"')
    expect(shown.props).toContain('program specified minimum size: 1080 by 680')
    expect({ width: shown.width, height: shown.height }).toEqual({ width: 1280, height: 720 })
    expect(Math.abs(shown.x - (shown.screenWidth - 1280) / 2)).toBeLessThanOrEqual(1)
    expect(Math.abs(shown.y - (shown.screenHeight - 720) / 2)).toBeLessThanOrEqual(1)
    expect(await session.windowRect()).toMatchObject({ width: 1280, height: 720 })
    expect(await session.execute<number[]>('return [innerWidth, innerHeight]')).toEqual([1280, 720])
    expect(await session.title()).toBe('Morvane Launcher')
    expect(await session.url()).toMatch(/^morvane:\/\/app\/index\.html(#\/)?$/)

    const shrunk = await session.setWindowRect({ width: 800, height: 500 })
    expect(shrunk.width).toBeGreaterThanOrEqual(1080)
    expect(shrunk.height).toBeGreaterThanOrEqual(680)
    const held = xWindow()
    expect({ width: held.width, height: held.height }).toEqual({ width: 1080, height: 680 })
    await session.setWindowRect({ width: 1280, height: 720 })
    await waitUntil('the window back at 1280×720', async () => {
      const size = xWindow()
      return size.width === 1280 && size.height === 720
    })
  })

  it('carries a command and its failure through the bridge', async () => {
    const catalog = await session.executeAsync<{ products: { slug: string }[] }>(
      'const done = arguments[arguments.length - 1]; window.morvaneHost.invoke("get_catalog").then(done, (e) => done({ rejected: e }))',
    )
    expect(catalog.products.map((product) => product.slug)).toContain('morv')
    const refused = await session.executeAsync<{ rejected: unknown }>(
      'const done = arguments[arguments.length - 1]; window.morvaneHost.invoke("no_such_command", {}).then((v) => done({ answered: v }), (e) => done({ rejected: e }))',
    )
    expect(typeof refused.rejected).toBe('string')
    expect(refused.rejected).toContain('no_such_command')
  })

  it('signs in', async () => {
    await shot('1-sign-in')
    await (await session.waitFor('input[name="email"]', { enabled: true })).type(PLAYER.email)
    await (await session.waitFor('input[name="password"]')).type(PLAYER.password)
    await (await session.waitForXPath('//button[@type="submit"]', { enabled: true })).click()
    await session.waitForXPath(cardButton('Morvane', 'Загрузить продукт'), { enabled: true, timeoutMs: 60_000 })
    await session.waitForText(PLAYER.nickname, { tag: 'strong' })
    await shot('2-home')
  })

  it('installs Morvane with progress to the end', async () => {
    // A listener of the test's own beside the page's: every progress event the bridge delivers.
    await session.executeAsync(
      'const done = arguments[arguments.length - 1]; window.__seen = []; ' +
        'Promise.all(["download-progress", "installation-progress"].map((name) => ' +
        'window.morvaneHost.listen(name, (payload) => window.__seen.push({ name, payload })))).then(() => done(true))',
    )
    await (await session.waitForXPath(cardButton('Morvane', 'Загрузить продукт'), { enabled: true })).click()
    expect(await noticeText(/^Morvane: установка завершена\.$/)).toBe('Morvane: установка завершена.')
    await shot('3-installed')
    const seen = await session.execute<{ name: string; payload: Record<string, unknown> }[]>('return window.__seen')
    const percents = seen.filter((event) => event.name === 'download-progress').map((event) => event.payload.percent as number)
    expect(percents.length).toBeGreaterThan(0)
    expect(percents.at(-1)).toBe(100)
    expect([...percents].sort((a, b) => a - b)).toEqual(percents)
    const phases = seen.filter((event) => event.name === 'installation-progress').map((event) => event.payload.phase)
    expect(phases).toEqual(['downloading', 'installing', 'completed'])
  })

  it('starts Morvane with the hand-off and stops it', async () => {
    await (await session.waitForXPath(cardButton('Morvane', 'Запустить продукт'), { enabled: true })).click()
    await session.waitForXPath(cardButton('Morvane', 'Остановить Morvane'), { enabled: true, timeoutMs: 60_000 })
    const installed = await session.executeAsync<{ installations: { productId: string; installationPath: string | null }[]; products: { id: string; slug: string }[] }>(
      'const done = arguments[arguments.length - 1]; window.morvaneHost.invoke("get_catalog").then(done)',
    )
    const morv = installed.products.find((product) => product.slug === 'morv')!
    const folder = installed.installations.find((item) => item.productId === morv.id)!.installationPath!
    const executable = join(folder, 'bin', 'morvane')
    expect(running(executable)).toHaveLength(1)
    await shot('4-running')

    await (await session.waitForXPath(cardButton('Morvane', 'Остановить Morvane'), { enabled: true })).click()
    expect(await noticeText(/^Morvane: остановлен\.$/)).toBe('Morvane: остановлен.')
    await session.waitForXPath(cardButton('Morvane', 'Запустить продукт'), { enabled: true })
    await waitUntil('the stand-in to end', async () => running(executable).length === 0, 10_000)
  })

  it('cancels a stalled download from the card, which goes back to where it was', async () => {
    // The archive sends its first bytes, then nothing, with the connection open.
    await service.fault({ kind: 'stall_archive', path: 'downloads/', bytes: 100, delay_ms: 5000, times: 1 })
    await (await session.waitForXPath(cardButton('Статистика экипажа', 'Загрузить продукт'), { enabled: true })).click()
    await noticeText(/^Статистика экипажа: загружено \d+%$/)
    await shot('5-downloading')
    await (await session.waitForXPath(cardButton('Статистика экипажа', 'Отменить установку'), { enabled: true })).click()
    expect(await noticeText(/^Статистика экипажа: установка отменена\.$/, 5_000)).toBe('Статистика экипажа: установка отменена.')
    await session.waitForXPath(cardButton('Статистика экипажа', 'Загрузить продукт'), { enabled: true })
    expect(await session.findXPath(cardButton('Статистика экипажа', 'Отменить установку'))).toBeNull()
  })

  it('shows a failure as one notice line', async () => {
    await service.fault({ kind: 'status', path: 'products/wickstats/download', status: 503, times: 1 })
    await (await session.waitForXPath(cardButton('Статистика экипажа', 'Загрузить продукт'), { enabled: true })).click()
    const text = await noticeText(/^Статистика экипажа: .*\(код: /)
    expect(text).toMatch(/^Статистика экипажа: [^\n]+ \(код: [A-Z][A-Z0-9_]+(; причина: [^\n]+)?\)$/)
    await shot('5-failure')
  })

  it('shows the other screens', async () => {
    for (const [link, name] of [
      ['Обновления', '6-updates'],
      ['Установленные', '7-installed-list'],
    ] as const) {
      await (await session.waitFor(`nav a[aria-label="${link}"]`)).click()
      await session.waitForText(link, { tag: 'h1' })
      await shot(name)
    }
    await (await session.waitFor('a[aria-label="Открыть профиль"]')).click()
    await session.waitForText(PLAYER.nickname, { tag: 'h1' })
    await shot('8-profile')
  })
})
