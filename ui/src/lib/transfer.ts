import { formatSize } from './formatSize'

/** The first and the latest byte count of one download, with the times they came. */
export interface TransferWatch {
  firstBytes: number
  firstAt: number
  bytes: number
  at: number
  totalBytes: number
}

/** Before this much time the first chunk alone would set the rate. */
const RATE_AFTER_MS = 250

/** Bytes per second since the first event, or none while too little time has passed. */
export function transferRate(watch: TransferWatch): number | undefined {
  const elapsed = watch.at - watch.firstAt
  if (elapsed < RATE_AFTER_MS) return undefined
  return Math.max(0, watch.bytes - watch.firstBytes) / (elapsed / 1000)
}

export function formatDuration(seconds: number): string {
  const whole = Math.max(1, Math.ceil(seconds))
  if (whole < 60) return `${whole} с`
  if (whole < 3600) {
    const rest = whole % 60
    return rest ? `${Math.floor(whole / 60)} мин ${rest} с` : `${whole / 60} мин`
  }
  const minutes = Math.floor((whole % 3600) / 60)
  return minutes ? `${Math.floor(whole / 3600)} ч ${minutes} мин` : `${Math.floor(whole / 3600)} ч`
}

/** "2 МБ из 5 МБ · 1.5 МБ/с · осталось 2 с": what came of the total, then the rate and the time left once known. */
export function describeTransfer(watch: TransferWatch): string {
  const parts = [`${formatSize(watch.bytes)} из ${formatSize(watch.totalBytes)}`]
  const rate = transferRate(watch)
  if (rate !== undefined) {
    parts.push(`${formatSize(Math.round(rate))}/с`)
    const left = watch.totalBytes - watch.bytes
    if (left > 0 && rate > 0) parts.push(`осталось ${formatDuration(left / rate)}`)
  }
  return parts.join(' · ')
}
