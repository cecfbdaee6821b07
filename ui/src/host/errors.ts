import friendlyErrorTexts from './friendlyErrorTexts.json'

export const DEFAULT_ERROR_FALLBACK = 'Не удалось выполнить операцию.'
export const UNKNOWN_ERROR_CODE = 'UNKNOWN_ERROR'

/**
 * Codes that get a text of the interface's own instead of the raw message:
 * the service's, and those of the backend's whose wording the interface keeps
 * too, in the words of the backend's code table. The file is shared with the
 * terminal front end's build.
 */
export const FRIENDLY_ERROR_TEXTS: Readonly<Record<string, string>> = friendlyErrorTexts

export interface DescribedError {
  code: string
  message: string
  details: string
}

const CODE_PATTERN = /\b[A-Z][A-Z0-9_]{2,}\b/
const CODE_EXACT = /^[A-Z][A-Z0-9_]{2,}$/
const HTTP_STATUS_TEXT = /^API returned HTTP [^:]*: ([\s\S]*)$/
/** An account command's text for a request that got no answer at all: the service was not reached. */
const UNREACHED_TEXT = /^API request failed: /

/** Said instead of the English text of a request that never reached the service; that text becomes the reason. */
export const SERVICE_UNREACHED_TEXT =
  'Не удалось связаться с сервисом Morvane. Проверьте подключение к интернету и повторите попытку.'

function text(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

/**
 * Account commands fail with "API returned HTTP <status>: <body>", and the
 * service puts its own code into that JSON body. The first upper-case word of
 * such a text is always "API", so the body's code is the only way a wrong
 * password can reach its friendly text.
 */
function serviceCode(message: string): string {
  const match = HTTP_STATUS_TEXT.exec(message)
  if (!match) return ''
  let body: unknown
  try {
    body = JSON.parse(match[1])
  } catch {
    return ''
  }
  if (!body || typeof body !== 'object') return ''
  const record = body as Record<string, unknown>
  const nested =
    record.error && typeof record.error === 'object' ? (record.error as Record<string, unknown>) : {}
  for (const candidate of [record.code, nested.code, record.error]) {
    if (typeof candidate === 'string' && CODE_EXACT.test(candidate)) return candidate
  }
  return ''
}

export function describeError(error: unknown, fallback: string = DEFAULT_ERROR_FALLBACK): DescribedError {
  let code = ''
  let details = ''
  let message = ''

  if (error !== null && typeof error === 'object') {
    const record = error as Record<string, unknown>
    code = text(record.code)
    details = text(record.details)
    message = text(record.message)
  } else if (typeof error === 'string') {
    message = error
  }

  if (!code) code = serviceCode(message)
  if (!code) code = CODE_PATTERN.exec(message)?.[0] ?? ''
  if (!code) code = UNKNOWN_ERROR_CODE
  // The English text stays in the line, as the reason.
  if (!text((error as Record<string, unknown> | null)?.code) && !details && UNREACHED_TEXT.test(message)) {
    details = message
    message = SERVICE_UNREACHED_TEXT
  }

  const friendly = Object.prototype.hasOwnProperty.call(FRIENDLY_ERROR_TEXTS, code)
    ? FRIENDLY_ERROR_TEXTS[code]
    : ''

  return {
    code,
    message: friendly || message || fallback,
    details,
  }
}

/** The one line in which the interface shows any failure. */
export function formatError(error: unknown, fallback: string = DEFAULT_ERROR_FALLBACK): string {
  const { code, message, details } = describeError(error, fallback)
  return details ? `${message} (код: ${code}; причина: ${details})` : `${message} (код: ${code})`
}
