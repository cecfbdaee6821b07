/**
 * One start of one program, watched by the frames helper: when its first
 * frame reached the screen, when the screen last changed during the watch,
 * and the PSS of the program and every process below it after the watch.
 * Ends the program and its processes before it answers. Run by
 * bench/window/run, inside a fresh desktop session per start.
 *
 *   node measure.mjs FRAMES WATCH_SECONDS INTERVAL_MS LOG RESULT PROGRAM [ARGS...]
 *
 * Writes one line to RESULT (the session's own daemons write to standard
 * output): first-paint-ms final-ms frames longest-gap-ms pss-kib name=kib ...
 */
import { spawn } from 'node:child_process'
import { openSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { setTimeout as sleep } from 'node:timers/promises'

const [frames, watch, interval, log, result, ...program] = process.argv.slice(2)
if (!program.length) throw new Error('usage: measure.mjs FRAMES WATCH_SECONDS INTERVAL_MS LOG RESULT PROGRAM [ARGS...]')

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  // The name may hold spaces and parentheses; the parent follows the last ')'.
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
}

function descendants(root) {
  const children = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const parent = parentOf(entry)
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)])
    } catch {
      // ended meanwhile
    }
  }
  const found = []
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.push(child)
      walk(child)
    }
  }
  walk(root)
  return found
}

function pssKiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
  return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0)
}

const alive = (pid) => {
  try {
    return !/^\S+ \S+ Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/\(.*\)/s, 'name'))
  } catch {
    return false
  }
}

async function end(pids) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    for (const pid of pids) {
      try {
        process.kill(pid, signal)
      } catch {
        // already gone
      }
    }
    for (let waited = 0; waited < 5000 && pids.some(alive); waited += 50) await sleep(50)
    if (!pids.some(alive)) return
  }
}

const output = openSync(log, 'a')
const watcher = spawn(frames, [watch, interval, ...program], { stdio: ['ignore', 'pipe', output] })
let text = ''
watcher.stdout.setEncoding('utf8').on('data', (chunk) => (text += chunk))
const code = await new Promise((done) => watcher.on('close', done))
const records = text.trim().split('\n').map((line) => line.split(' '))
const field = (name) => records.find((record) => record[0] === name)
const pid = Number(field('pid')?.[1])
if (code !== 0 || !pid) throw new Error(`the frames helper failed (${code}); see ${log}`)
const exited = field('exited')
if (exited) throw new Error(`${program[0]} ended during the watch with ${exited[1]}; see ${log}`)

const changes = records.filter((record) => record[0] === 'frame').map((record) => Number(record[1]))
if (!changes.length) throw new Error(`${program[0]} showed nothing during the watch; see ${log}`)

const processes = [pid, ...descendants(pid)]
let total = 0
const each = []
for (const member of processes) {
  try {
    const kib = pssKiB(member)
    const name = readFileSync(`/proc/${member}/comm`, 'utf8').trim().replaceAll(' ', '_')
    total += kib
    each.push(`${name}=${kib}`)
  } catch {
    // a helper that ended meanwhile holds no memory
  }
}
await end(processes)
const [, count, gap] = field('frames')
writeFileSync(result, [changes[0], changes.at(-1), count, gap, total, ...each].join(' ') + '\n')
