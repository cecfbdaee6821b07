import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { blocking, runAxe, type Violation } from './axe'
import { openBrowser, serveDist, type BrowserSession, type StaticServer } from './harness'
import { openScreen, SCREENS, SIZES } from './screens'

// AXE_REPORT names a JSON file for every violation found, SCREENSHOTS a folder
// for a picture of each screen; both are for people reading the results.
const report: Record<string, Violation[]> = {}

let server: StaticServer
let browser: BrowserSession
let page: Page

beforeAll(async () => {
  server = await serveDist()
  browser = await openBrowser()
})

afterAll(async () => {
  if (process.env.AXE_REPORT) writeFileSync(process.env.AXE_REPORT, JSON.stringify(report, null, 2))
  await browser?.close()
  await server?.close()
})

beforeEach(async () => {
  page = await browser.newPage()
})

afterEach(async () => {
  await page.close()
})

describe.each(SIZES)('axe-core at $width×$height', (size) => {
  it.each(SCREENS.map((screen) => [screen.name, screen] as const))('%s has no serious or critical violation', async (name, screen) => {
    await page.setViewportSize(size)
    await openScreen(page, server.url, screen)
    const violations = await runAxe(page)
    report[`${name} ${size.width}x${size.height}`] = violations
    if (process.env.SCREENSHOTS) {
      mkdirSync(process.env.SCREENSHOTS, { recursive: true })
      await page.screenshot({ path: join(process.env.SCREENSHOTS, `${name}-${size.width}x${size.height}.png`) })
    }
    expect(blocking(violations)).toEqual([])
  })
})
