/**
 * The window's figures under WebKitWebDriver: time from start to an
 * interactive sign-in screen (the e-mail field present and enabled) and the
 * idle PSS of every process of the window once that screen shows, for the
 * launcher and, as the reference, WebKitGTK's own MiniBrowser showing the same
 * built page from a loopback server. Run by bench/window/run.
 */
import { readdirSync, readFileSync } from 'node:fs'
import { serveDist } from '../../ui/e2e/harness'
import { BINARIES, BUILD_PAGE, requireBuilt } from '../../ui/real/build'
import { Driver, type Session } from '../../ui/real/webdriver'

const MINIBROWSER = process.env.MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
const RUNS = Number(process.env.WINDOW_BENCH_RUNS ?? 3)
const SETTLE_MS = Number(process.env.WINDOW_BENCH_SETTLE_MS ?? 5000)

interface Figures {
  readyMs: number
  pageMs: number
  pssKiB: number
  processes: string[]
}

function children(): Map<number, number[]> {
  const tree = new Map<number, number[]>()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      // The name may hold spaces and parentheses; the parent follows the last ')'.
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      tree.set(parent, [...(tree.get(parent) ?? []), Number(entry)])
    } catch {
      // ended meanwhile
    }
  }
  return tree
}

function descendants(root: number): number[] {
  const tree = children()
  const found: number[] = []
  const walk = (pid: number) => {
    for (const child of tree.get(pid) ?? []) {
      found.push(child)
      walk(child)
    }
  }
  walk(root)
  return found
}

function pss(pid: number): number {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
  return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0)
}

const name = (pid: number) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim()

async function once(driver: Driver, binary: string, url: string | null): Promise<Figures> {
  const start = performance.now()
  const session: Session = await driver.session(binary)
  try {
    if (url) await session.command('POST', 'url', { url })
    await session.waitFor('input[name="email"]', { enabled: true, timeoutMs: 60_000 })
    const readyMs = performance.now() - start
    const pageMs = await session.execute<number>('return performance.now()')
    await new Promise((done) => setTimeout(done, SETTLE_MS))
    const pids = descendants(driver.pid)
    let pssKiB = 0
    const processes: string[] = []
    for (const pid of pids) {
      try {
        const kib = pss(pid)
        pssKiB += kib
        processes.push(`${name(pid)} ${(kib / 1024).toFixed(1)} MiB`)
      } catch {
        // a helper that ended meanwhile holds no memory
      }
    }
    return { readyMs, pageMs, pssKiB, processes }
  } finally {
    await session.close().catch(() => undefined)
  }
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)]

async function measure(label: string, driver: Driver, binary: string, url: string | null) {
  const runs: Figures[] = []
  for (let i = 0; i < RUNS; i++) runs.push(await once(driver, binary, url))
  const figures = {
    readyMs: median(runs.map((run) => run.readyMs)),
    pageMs: median(runs.map((run) => run.pageMs)),
    pssKiB: median(runs.map((run) => run.pssKiB)),
  }
  console.log(
    `${label}: sign-in screen interactive after ${figures.readyMs.toFixed(0)} ms ` +
      `(${figures.pageMs.toFixed(0)} ms of it in the page); idle PSS ${(figures.pssKiB / 1024).toFixed(1)} MiB ` +
      `(median of ${RUNS})`,
  )
  console.log(`  processes of the last run: ${runs.at(-1)!.processes.join(', ')}`)
  return figures
}

async function main() {
  requireBuilt(BINARIES.launcher, MINIBROWSER)
  if (!process.env.DISPLAY) throw new Error('no display: run under xvfb-run (bench/window/run does)')
  const server = await serveDist(BUILD_PAGE)
  const driver = await Driver.start()
  try {
    const ours = await measure('morvane-launcher', driver, BINARIES.launcher, null)
    const reference = await measure('MiniBrowser (reference, same page over HTTP)', driver, MINIBROWSER, server.url)
    console.log(`time to interactive sign-in: ${(ours.readyMs / reference.readyMs).toFixed(2)}x the reference`)
    console.log(`idle PSS: ${(ours.pssKiB / reference.pssKiB).toFixed(2)}x the reference`)
  } finally {
    await driver.stop()
    await server.close()
  }
}

main().catch((error) => {
  console.error(error instanceof Error ? error.message : error)
  process.exit(1)
})
