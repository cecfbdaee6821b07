import { execFileSync } from 'node:child_process'
import { crc32, deflateSync } from 'node:zlib'

/**
 * The X server's view of a program's top-level window under Xvfb: what the
 * window manager and the player would get, independent of the web view.
 */
export interface XWindow {
  id: string
  x: number
  y: number
  width: number
  height: number
  screenWidth: number
  screenHeight: number
  /** xprop's text of the title, class and size hints. */
  props: string
}

const number = (text: string, label: string) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(text)?.[1])

/** The shown window with this title; GTK's unmapped leader window carries the same name. */
export function findWindow(title: string): XWindow {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' })
  const root = execFileSync('xwininfo', ['-root'], { encoding: 'utf8' })
  for (const line of tree.split('\n')) {
    const match = /^\s*(0x[0-9a-f]+) "(.*)":/.exec(line)
    if (!match || match[2] !== title) continue
    const info = execFileSync('xwininfo', ['-id', match[1]], { encoding: 'utf8' })
    if (!info.includes('Map State: IsViewable')) continue
    return {
      id: match[1],
      x: number(info, 'Absolute upper-left X'),
      y: number(info, 'Absolute upper-left Y'),
      width: number(info, 'Width'),
      height: number(info, 'Height'),
      screenWidth: number(root, 'Width'),
      screenHeight: number(root, 'Height'),
      props: execFileSync('xprop', ['-id', match[1], '_NET_WM_NAME', 'WM_NORMAL_HINTS', 'WM_CLASS'], { encoding: 'utf8' }),
    }
  }
  throw new Error(`no shown window titled "${title}"`)
}

function png(width: number, height: number, rgb: Buffer): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8)
    head.writeUInt32BE(data.length, 0)
    head.write(type, 4, 'ascii')
    const tail = Buffer.alloc(4)
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0)
    return Buffer.concat([head, data, tail])
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.set([8, 2, 0, 0, 0], 8) // 8-bit RGB, no interlace
  const rows = Buffer.alloc(height * (width * 3 + 1))
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3)
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

/**
 * The window's pixels as PNG, through xwd. WebKitGTK's own WebDriver
 * screenshot waits for a compositing update that never comes when
 * compositing is off, as it is in the launcher's window.
 */
export function screenshotWindow(id: string): Buffer {
  const dump = execFileSync('xwd', ['-silent', '-id', id], { maxBuffer: 64 * 1024 * 1024 })
  const field = (index: number) => dump.readUInt32BE(index * 4)
  const [headerSize, format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [0, 2, 4, 5, 7, 11, 12].map(field)
  const masks = [14, 15, 16].map(field)
  const colors = field(19)
  if (format !== 2 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) throw new Error(`unexpected xwd image: format ${format}, ${bitsPerPixel} bits`)
  const shifts = masks.map((mask) => {
    let shift = 0
    while (shift < 32 && ((mask >>> shift) & 1) === 0) shift++
    return shift
  })
  const pixels = headerSize + colors * 12
  const bytes = bitsPerPixel / 8
  const rgb = Buffer.alloc(width * height * 3)
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * bytes
      let value = 0
      for (let b = 0; b < bytes; b++) {
        value = byteOrder === 0 ? value | (dump[at + b] << (8 * b)) : (value << 8) | dump[at + b]
      }
      value >>>= 0
      for (let c = 0; c < 3; c++) rgb[(y * width + x) * 3 + c] = (value & masks[c]) >>> shifts[c]
    }
  }
  return png(width, height, rgb)
}
