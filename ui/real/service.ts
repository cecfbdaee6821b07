import { spawn, type ChildProcess } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { chmod, mkdtemp, rm } from 'node:fs/promises'
import { request } from 'node:https'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { BINARIES, CA_FILE, requireBuilt } from './build'

export const PLAYER = { email: 'player@morvane.test', password: 'Morvane-Demo-2024', nickname: 'Стрелок' }

export interface Fault {
  kind: 'delay' | 'status' | 'cut_archive' | 'corrupt_archive' | 'oversize_archive' | 'stall_archive' | 'wrong_product_code'
  path?: string
  times?: number
  [member: string]: unknown
}

export interface LocalService {
  baseUrl: string
  /** Queues a fault through the service's test controls. */
  fault(fault: Fault): Promise<void>
  stop(): Promise<void>
}

function post(url: string, body: unknown, ca: Buffer): Promise<number> {
  return new Promise((done, fail) => {
    const call = request(url, { method: 'POST', ca, headers: { 'content-type': 'application/json' } }, (response) => {
      response.resume()
      response.on('end', () => done(response.statusCode ?? 0))
    })
    call.on('error', fail)
    call.end(JSON.stringify(body))
  })
}

export function stopChild(child: ChildProcess, graceMs = 5000): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  return new Promise((done) => {
    const hard = setTimeout(() => child.kill('SIGKILL'), graceMs)
    child.once('exit', () => {
      clearTimeout(hard)
      done()
    })
    child.kill('SIGTERM')
  })
}

/**
 * Starts the local service on a port the system chooses, with a fresh data
 * folder and its test controls, and resolves once it accepts connections.
 * Until it stops, the launcher programs started from here (a test build)
 * find it through MORVANE_TEST_API_BASE_URL.
 */
export async function startService(): Promise<LocalService> {
  requireBuilt(BINARIES.devservice, CA_FILE)
  const data = await mkdtemp(join(tmpdir(), 'morvane-service-'))
  const child = spawn(BINARIES.devservice, ['--port', '0', '--data', data, '--test-controls'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let errors = ''
  child.stderr!.on('data', (chunk: Buffer) => (errors += chunk.toString()))
  const lines = createInterface({ input: child.stdout! })
  let baseUrl = ''
  try {
    await new Promise<void>((done, fail) => {
      const timer = setTimeout(() => fail(new Error('the local service did not start within 60 s')), 60_000)
      lines.on('line', (line) => {
        if (line.startsWith('listening on ')) {
          baseUrl = line.slice('listening on '.length).trim()
          clearTimeout(timer)
          done()
        }
      })
      child.once('exit', (code) => {
        clearTimeout(timer)
        fail(new Error(`the local service exited (${code}): ${errors.trim()}`))
      })
    })
  } catch (error) {
    await stopChild(child)
    await rm(data, { recursive: true, force: true })
    throw error
  }
  const ca = readFileSync(CA_FILE)
  const origin = new URL(baseUrl).origin
  const before = process.env.MORVANE_TEST_API_BASE_URL
  process.env.MORVANE_TEST_API_BASE_URL = baseUrl
  return {
    baseUrl,
    async fault(fault) {
      const status = await post(`${origin}/__test/faults`, fault, ca)
      if (status < 200 || status >= 300) throw new Error(`the service refused the fault: HTTP ${status}`)
    },
    async stop() {
      if (before === undefined) delete process.env.MORVANE_TEST_API_BASE_URL
      else process.env.MORVANE_TEST_API_BASE_URL = before
      lines.close()
      await stopChild(child)
      await rm(data, { recursive: true, force: true })
    },
  }
}

/**
 * Points XDG_RUNTIME_DIR of the programs started from here on at a short
 * private folder: the hand-off socket's path has to fit a Unix socket address
 * (107 bytes), and the test session's runtime folder is nested too deep for
 * that. Resolves to the undo.
 */
export async function useShortRuntimeDir(): Promise<() => Promise<void>> {
  const before = process.env.XDG_RUNTIME_DIR
  const folder = await mkdtemp('/tmp/mvrun-')
  await chmod(folder, 0o700)
  process.env.XDG_RUNTIME_DIR = folder
  return async () => {
    if (before === undefined) delete process.env.XDG_RUNTIME_DIR
    else process.env.XDG_RUNTIME_DIR = before
    await rm(folder, { recursive: true, force: true })
  }
}
