import { readFile } from 'node:fs/promises'
import { fileURLToPath } from 'node:url'
import type { Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { openBrowser, type BrowserSession } from './harness'

/**
 * The Windows window's bridge script (src/host/webview2/bridge.js after the
 * shared src/host/web/bridge_host.js, in one function as the build puts
 * them) in real Chromium, over a stand-in for WebView2's `chrome.webview`:
 * what the page posts is kept in `window.__posted`, and `window.__deliver`
 * hands the page a message as the launcher's PostWebMessageAsJson would.
 */
const source = (path: string) => readFile(fileURLToPath(new URL(`../../src/host/${path}`, import.meta.url)), 'utf8')
const bridgeScript = async () =>
  `(() => {\n'use strict';\n${await source('web/bridge_host.js')}${await source('webview2/bridge.js')}})();\n`
const ORIGIN = 'https://morvane-launcher.example'

function chromeWebviewStandIn() {
  const w = window as unknown as Record<string, unknown>
  const listeners: ((event: { data: unknown }) => void)[] = []
  const posted: unknown[] = []
  w.__posted = posted
  w.__deliver = (data: unknown) => listeners.forEach((listener) => listener({ data }))
  const chrome = (w.chrome ?? {}) as Record<string, unknown>
  chrome.webview = {
    // WebView2 carries the message as JSON.
    postMessage: (message: unknown) => posted.push(JSON.parse(JSON.stringify(message))),
    addEventListener: (type: string, listener: (event: { data: unknown }) => void) => {
      if (type === 'message') listeners.push(listener)
    },
    removeEventListener: () => {},
  }
  w.chrome = chrome
}

interface Posted {
  id: number
  kind: string
  command?: string
  args?: unknown
}

let browser: BrowserSession
let page: Page

beforeAll(async () => {
  browser = await openBrowser()
})

afterAll(async () => {
  await browser?.close()
})

beforeEach(async () => {
  page = await browser.context.newPage()
  // The launcher's own origin, served here by the test.
  await page.route(`${ORIGIN}/**`, (route) =>
    route.fulfill({ contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>Morvane Launcher</title>' }),
  )
  await page.addInitScript(chromeWebviewStandIn)
  await page.addInitScript({ content: await bridgeScript() })
  await page.goto(`${ORIGIN}/index.html`)
})

afterEach(async () => {
  await page.close()
})

const posted = () => page.evaluate(() => (window as unknown as { __posted: Posted[] }).__posted)
const deliver = (data: unknown) =>
  page.evaluate((message) => (window as unknown as { __deliver: (data: unknown) => void }).__deliver(message), data)

/** Starts a call in the page; its outcome is kept in `window.__outcomes[name]`. */
async function start(name: string, call: string) {
  await page.evaluate(
    ([key, source]) => {
      const w = window as unknown as { __outcomes?: Record<string, unknown>; morvaneHost: unknown }
      const outcomes = (w.__outcomes ??= {})
      const host = w.morvaneHost
      const promise = new Function('host', `return ${source}`)(host) as Promise<unknown>
      promise.then(
        (value) => (outcomes[key] = { resolved: value }),
        (error) => (outcomes[key] = { rejected: error }),
      )
    },
    [name, call],
  )
}

const outcome = (name: string) =>
  page.waitForFunction((key) => (window as unknown as { __outcomes?: Record<string, unknown> }).__outcomes?.[key], name)
    .then((handle) => handle.jsonValue())

describe('the WebView2 bridge script', () => {
  it('defines window.morvaneHost before the page runs, and only it', async () => {
    const shape = await page.evaluate(() => {
      const host = (window as unknown as { morvaneHost: Record<string, unknown> }).morvaneHost
      return { methods: Object.keys(host).sort(), frozen: Object.isFrozen(host) }
    })
    expect(shape).toEqual({ methods: ['invoke', 'listen', 'selectDirectory'], frozen: true })
  })

  it('invoke posts the command with its arguments and resolves with the answer of its own id', async () => {
    await start('restore', "host.invoke('auth_restore')")
    await start('catalog', "host.invoke('get_catalog', { refresh: true })")
    const [restore, catalog] = await posted()
    expect(restore).toEqual({ kind: 'invoke', command: 'auth_restore', args: {}, id: restore.id })
    expect(catalog).toEqual({ kind: 'invoke', command: 'get_catalog', args: { refresh: true }, id: catalog.id })
    expect(catalog.id).not.toBe(restore.id)
    // Answers arrive in any order; an answer to no call is dropped.
    await deliver({ id: 999, ok: 'stray' })
    await deliver({ id: catalog.id, ok: { products: [], installations: [] } })
    await deliver({ id: restore.id, ok: { status: 'anonymous', user: null, pendingEmail: null } })
    expect(await outcome('restore')).toEqual({ resolved: { status: 'anonymous', user: null, pendingEmail: null } })
    expect(await outcome('catalog')).toEqual({ resolved: { products: [], installations: [] } })
  })

  it('invoke rejects with the error value itself: a record or a text', async () => {
    const record = { code: 'MORVANE_RUNNING', message: 'Сначала остановите Morvane.', details: 'Morvane is running' }
    await start('record', "host.invoke('uninstall_product', { productId: 'p' })")
    await start('text', "host.invoke('no_such_command')")
    const [first, second] = await posted()
    await deliver({ id: first.id, err: record })
    await deliver({ id: second.id, err: 'Command no_such_command not found' })
    expect(await outcome('record')).toEqual({ rejected: record })
    expect(await outcome('text')).toEqual({ rejected: 'Command no_such_command not found' })
    // An answered call is settled once: a second answer to its id changes nothing.
    await deliver({ id: first.id, ok: 'late' })
    expect(await outcome('record')).toEqual({ rejected: record })
  })

  it('listen passes the events of its name until its unlisten is called', async () => {
    await page.evaluate(async () => {
      const w = window as unknown as {
        morvaneHost: { listen(event: string, handler: (payload: unknown) => void): Promise<() => void> }
        __heard: unknown[]
        __unlisten: () => void
      }
      w.__heard = []
      w.__unlisten = await w.morvaneHost.listen('download-progress', (payload) => w.__heard.push(['a', payload]))
      await w.morvaneHost.listen('download-progress', (payload) => w.__heard.push(['b', payload]))
    })
    const heard = () => page.evaluate(() => (window as unknown as { __heard: unknown[] }).__heard)
    await deliver({ event: 'download-progress', payload: { productId: 'p', percent: 10 } })
    await deliver({ event: 'installation-progress', payload: { productId: 'p', phase: 'installing' } })
    expect(await heard()).toEqual([
      ['a', { productId: 'p', percent: 10 }],
      ['b', { productId: 'p', percent: 10 }],
    ])
    await page.evaluate(() => (window as unknown as { __unlisten: () => void }).__unlisten())
    await deliver({ event: 'download-progress', payload: { productId: 'p', percent: 20 } })
    expect(await heard()).toEqual([
      ['a', { productId: 'p', percent: 10 }],
      ['b', { productId: 'p', percent: 10 }],
      ['b', { productId: 'p', percent: 20 }],
    ])
    // Events are not answers: no message was posted for them.
    expect(await posted()).toEqual([])
  })

  it('selectDirectory asks the launcher and resolves with the folder, or null when cancelled', async () => {
    await start('chosen', 'host.selectDirectory()')
    await start('cancelled', 'host.selectDirectory()')
    const [chosen, cancelled] = await posted()
    expect(chosen).toEqual({ kind: 'selectDirectory', id: chosen.id })
    await deliver({ id: chosen.id, ok: 'C:\\Games\\Heron Wicks' })
    await deliver({ id: cancelled.id, ok: null })
    expect(await outcome('chosen')).toEqual({ resolved: 'C:\\Games\\Heron Wicks' })
    expect(await outcome('cancelled')).toEqual({ resolved: null })
  })
})
