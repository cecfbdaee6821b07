import { describe, expect, it } from 'vitest'
import { describeTransfer, formatDuration } from '../src/lib/transfer'

const MIB = 1024 * 1024

describe('describeTransfer', () => {
  it.each([
    ['the first event: what came of the total only', { firstBytes: 0, firstAt: 0, bytes: 0, at: 0, totalBytes: 60 * MIB }, '0 Б из 60 МБ'],
    ['before a quarter second the rate is not yet known', { firstBytes: 0, firstAt: 0, bytes: 3 * MIB, at: 200, totalBytes: 60 * MIB }, '3 МБ из 60 МБ'],
    ['rate and time left', { firstBytes: 0, firstAt: 0, bytes: 12 * MIB, at: 4000, totalBytes: 60 * MIB }, '12 МБ из 60 МБ · 3 МБ/с · осталось 16 с'],
    ['a resumed download counts only what came since', { firstBytes: 40 * MIB, firstAt: 1000, bytes: 42 * MIB, at: 2000, totalBytes: 60 * MIB }, '42 МБ из 60 МБ · 2 МБ/с · осталось 9 с'],
    ['minutes and seconds', { firstBytes: 0, firstAt: 0, bytes: 1 * MIB, at: 2000, totalBytes: 123 * MIB }, '1 МБ из 123 МБ · 512 КБ/с · осталось 4 мин 4 с'],
    ['a stall: no time left to tell', { firstBytes: 5 * MIB, firstAt: 0, bytes: 5 * MIB, at: 3000, totalBytes: 60 * MIB }, '5 МБ из 60 МБ · 0 Б/с'],
    ['complete: nothing left', { firstBytes: 0, firstAt: 0, bytes: 60 * MIB, at: 6000, totalBytes: 60 * MIB }, '60 МБ из 60 МБ · 10 МБ/с'],
  ])('%s', (_name, watch, expected) => {
    expect(describeTransfer(watch)).toBe(expected)
  })
})

describe('formatDuration', () => {
  it.each([
    [0.2, '1 с'],
    [59, '59 с'],
    [60, '1 мин'],
    [61.5, '1 мин 2 с'],
    [3600, '1 ч'],
    [3 * 3600 + 125, '3 ч 2 мин'],
  ])('%s s is "%s"', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected)
  })
})
