import { describe, expect, it } from 'vitest'
import { describeError, formatError } from '../src/host/errors'
import { HostUnavailableError } from '../src/host/host'

const TIMEOUT_MESSAGE =
  'Morvane не ответил на запрос авторизации. Полностью завершите его через трей и повторите запуск.'

describe('describeError', () => {
  it.each([
    {
      name: 'backend record keeps its code, message and details',
      value: { code: 'MORVANE_RUNNING', message: 'Сначала остановите Morvane.', details: 'Morvane is running' },
      expected: { code: 'MORVANE_RUNNING', message: 'Сначала остановите Morvane.', details: 'Morvane is running' },
    },
    {
      name: 'friendly text replaces the message of a known code',
      value: { code: 'INVALID_CREDENTIALS', message: 'bad login', details: 'x' },
      expected: { code: 'INVALID_CREDENTIALS', message: 'Неверный email или пароль.', details: 'x' },
    },
    {
      name: 'a product in use gets the interface\'s own text whatever the record says',
      value: { code: 'PRODUCT_IN_USE', message: 'm', details: 'product replays is in use: replays.cfg is held open by another program' },
      expected: {
        code: 'PRODUCT_IN_USE',
        message:
          'Файлы продукта заняты запущенной программой. Закройте продукт (и игру, если это модификация) и повторите попытку.',
        details: 'product replays is in use: replays.cfg is held open by another program',
      },
    },
    {
      name: 'record without code takes the first upper-case word of its message',
      value: { message: 'failed with PACKAGE_SECURITY_CHECK_FAILED then API', details: '' },
      expected: { code: 'PACKAGE_SECURITY_CHECK_FAILED', message: 'failed with PACKAGE_SECURITY_CHECK_FAILED then API', details: '' },
    },
    {
      name: 'record members of the wrong type count as empty',
      value: { code: 42, message: null, details: ['x'] },
      expected: { code: 'UNKNOWN_ERROR', message: 'Не удалось выполнить операцию.', details: '' },
    },
    {
      name: 'account text of a request that reached no service: a Russian sentence, the text as the reason',
      value: 'API request failed: error sending request for url (https://api.heronwick.ru/api/v1/auth/login)',
      expected: {
        code: 'API',
        message: 'Не удалось связаться с сервисом Morvane. Проверьте подключение к интернету и повторите попытку.',
        details: 'API request failed: error sending request for url (https://api.heronwick.ru/api/v1/auth/login)',
      },
    },
    {
      name: 'account text of an answer the service gave: code is the first upper-case word, text is the message',
      value: 'API returned HTTP 502 Bad Gateway: upstream closed',
      expected: { code: 'API', message: 'API returned HTTP 502 Bad Gateway: upstream closed', details: '' },
    },
    {
      name: 'a backend record of an unreached service keeps its own message',
      value: {
        code: 'API_REQUEST_FAILED',
        message: 'Сервис Morvane временно недоступен. Повторите попытку позже.',
        details: 'API request failed: error sending request for url (https://api.heronwick.ru/api/v1/products)',
      },
      expected: {
        code: 'API_REQUEST_FAILED',
        message: 'Сервис Morvane временно недоступен. Повторите попытку позже.',
        details: 'API request failed: error sending request for url (https://api.heronwick.ru/api/v1/products)',
      },
    },
    {
      name: 'text without an upper-case word',
      value: 'authenticated session is unavailable',
      expected: { code: 'UNKNOWN_ERROR', message: 'authenticated session is unavailable', details: '' },
    },
    {
      name: 'two capitals are not a code, and a code must stand alone',
      value: 'OK then xAPIx and Ab1',
      expected: { code: 'UNKNOWN_ERROR', message: 'OK then xAPIx and Ab1', details: '' },
    },
    {
      name: 'a friendly code found in a text gets its friendly text',
      value: 'CURRENT_PASSWORD_INVALID: rejected',
      expected: { code: 'CURRENT_PASSWORD_INVALID', message: 'Текущий пароль указан неверно.', details: '' },
    },
    {
      name: 'service code inside an HTTP status body',
      value: 'API returned HTTP 401 Unauthorized: {"code":"INVALID_CREDENTIALS","message":"Invalid credentials"}',
      expected: { code: 'INVALID_CREDENTIALS', message: 'Неверный email или пароль.', details: '' },
    },
    {
      name: 'service code nested under "error"',
      value: 'API returned HTTP 409 Conflict: {"error":{"code":"NICKNAME_TAKEN"}}',
      expected: { code: 'NICKNAME_TAKEN', message: 'Этот никнейм уже занят.', details: '' },
    },
    {
      name: 'HTTP status body that is not JSON falls back to the first word',
      value: 'API returned HTTP 502 Bad Gateway: <html>BAD</html>',
      expected: { code: 'API', message: 'API returned HTTP 502 Bad Gateway: <html>BAD</html>', details: '' },
    },
    {
      name: 'thrown error object uses its own message',
      value: new Error('socket closed'),
      expected: { code: 'UNKNOWN_ERROR', message: 'socket closed', details: '' },
    },
    {
      name: 'nothing useful gives the fallback',
      value: undefined,
      expected: { code: 'UNKNOWN_ERROR', message: 'Не удалось выполнить операцию.', details: '' },
    },
    {
      name: 'empty text gives the fallback',
      value: '',
      expected: { code: 'UNKNOWN_ERROR', message: 'Не удалось выполнить операцию.', details: '' },
    },
  ])('$name', ({ value, expected }) => {
    expect(describeError(value)).toEqual(expected)
  })

  it('uses the caller fallback only when no message exists', () => {
    expect(describeError(null, 'Не удалось загрузить каталог.').message).toBe('Не удалось загрузить каталог.')
    expect(describeError('boom', 'Не удалось загрузить каталог.').message).toBe('boom')
  })
})

describe('formatError', () => {
  it.each([
    {
      name: 'record with details',
      value: {
        code: 'MORVANE_AUTH_TIMEOUT',
        message: TIMEOUT_MESSAGE,
        details: 'Morvane authentication timed out during connection',
      },
      line: `${TIMEOUT_MESSAGE} (код: MORVANE_AUTH_TIMEOUT; причина: Morvane authentication timed out during connection)`,
    },
    {
      name: 'record with empty details has no reason part',
      value: {
        code: 'EXECUTABLE_UNAVAILABLE',
        message: 'Исполняемый файл продукта не найден. Переустановите продукт.',
        details: '',
      },
      line: 'Исполняемый файл продукта не найден. Переустановите продукт. (код: EXECUTABLE_UNAVAILABLE)',
    },
    {
      name: 'text with a code',
      value: 'API returned HTTP 500 Internal Server Error: oops',
      line: 'API returned HTTP 500 Internal Server Error: oops (код: API)',
    },
    {
      name: 'text without a code',
      value: 'local database operation failed: disk I/O error',
      line: 'local database operation failed: disk I/O error (код: UNKNOWN_ERROR)',
    },
    {
      name: 'preview bridge failure',
      value: new HostUnavailableError(),
      line: 'Действие доступно только в приложении Morvane Launcher. (код: HOST_UNAVAILABLE; причина: launcher host is unavailable)',
    },
  ])('$name', ({ value, line }) => {
    expect(formatError(value)).toBe(line)
  })

  it('shows the fallback with the unknown code for an empty failure', () => {
    expect(formatError({}, 'Не удалось установить продукт.')).toBe('Не удалось установить продукт. (код: UNKNOWN_ERROR)')
  })
})
