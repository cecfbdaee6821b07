import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { blocking, runAxe, type Violation } from './axe'
import { usePageSession } from './harness'
import { openScreen, SCREENS, SIZES } from './screens'

// AXE_REPORT names a JSON file for every violation found, SCREENSHOTS a folder
// for a picture of each screen; both are for people reading the results.
const report: Record<string, Violation[]> = {}

const session = usePageSession()

afterAll(() => {
  if (process.env.AXE_REPORT) writeFileSync(process.env.AXE_REPORT, JSON.stringify(report, null, 2))
})

describe.each(SIZES)('axe-core at $width×$height', (size) => {
  it.each(SCREENS.map((screen) => [screen.name, screen] as const))('%s has no serious or critical violation', async (name, screen) => {
    await session.page.setViewportSize(size)
    await openScreen(session.page, session.server.url, screen)
    const violations = await runAxe(session.page)
    report[`${name} ${size.width}x${size.height}`] = violations
    if (process.env.SCREENSHOTS) {
      mkdirSync(process.env.SCREENSHOTS, { recursive: true })
      await session.page.screenshot({ path: join(process.env.SCREENSHOTS, `${name}-${size.width}x${size.height}.png`) })
    }
    expect(blocking(violations)).toEqual([])
  })
})
