const LONG_DATE = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' })

/** "5 марта 2025 г." for a service timestamp; the raw text if it is no date. */
export function formatLongDate(value: string | null | undefined): string {
  if (!value) return '—'
  const date = new Date(value)
  return Number.isNaN(date.getTime()) ? value : LONG_DATE.format(date)
}
