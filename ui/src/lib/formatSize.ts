const UNITS = ['КБ', 'МБ', 'ГБ', 'ТБ'] as const

/** Byte counts the way the cards show them: "512 Б", "1.5 КБ", "60 МБ". */
export function formatSize(bytes: number): string {
  const value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0
  if (value < 1024) return `${Math.floor(value)} Б`
  let scaled = value / 1024
  let unit = 0
  while (scaled >= 1024 && unit < UNITS.length - 1) {
    scaled /= 1024
    unit += 1
  }
  const number = Number.isInteger(scaled) ? String(scaled) : scaled.toFixed(1)
  return `${number} ${UNITS[unit]}`
}
