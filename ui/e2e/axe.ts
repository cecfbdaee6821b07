import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { Page } from 'playwright-core'

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

export interface Violation {
  rule: string
  impact: string
  nodes: string[]
  /** The `aria-label` of each node, where it has one. */
  labels: (string | null)[]
}

/** Runs axe-core on the page as it is now; answers every violation with the elements it names. */
export async function runAxe(page: Page): Promise<Violation[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource })
  return page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run(context: Document, options: object): Promise<{ violations: { id: string; impact: string | null; nodes: { target: unknown[] }[] }[] }> } }).axe
    const result = await axe.run(document, { resultTypes: ['violations'] })
    return result.violations.map((violation) => {
      const nodes = violation.nodes.map((node) => node.target.map(String).join(' '))
      return {
        rule: violation.id,
        impact: violation.impact ?? 'unknown',
        nodes,
        labels: nodes.map((target) => document.querySelector(target)?.getAttribute('aria-label') ?? null),
      }
    })
  })
}

/**
 * Accessible labels that the interface must use word for word although the
 * control shows other words: the profile link shows the player's name and
 * e-mail, the sign-out button the short word "Выход", and the updates item
 * its label and the number of updates in its badge (read as its description).
 * A speech-input player says what is shown and may miss them; that is
 * accepted for these three only.
 */
export const FIXED_LABELS: readonly string[] = ['Открыть профиль', 'Выйти из аккаунта', 'Обновления']

/** The violations that stop the gate: serious or critical ones, less the nodes of the fixed labels. */
export function blocking(violations: Violation[]): Violation[] {
  return violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map((violation) => {
      if (violation.rule !== 'label-content-name-mismatch') return violation
      const kept = violation.nodes.map((node, index) => [node, violation.labels[index]] as const)
        .filter(([, label]) => !label || !FIXED_LABELS.includes(label))
      return { ...violation, nodes: kept.map(([node]) => node), labels: kept.map(([, label]) => label) }
    })
    .filter((violation) => violation.nodes.length > 0)
}
