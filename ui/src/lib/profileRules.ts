/** Checks on trimmed values that the fields' own attributes cannot see. */

export const PLAYER_ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/

export function nicknameProblem(value: string): string {
  const length = value.trim().length
  return length >= 4 && length <= 32 ? '' : 'Никнейм должен содержать от 4 до 32 символов.'
}

export function playerIdProblem(value: string): string {
  return PLAYER_ID_PATTERN.test(value.trim())
    ? ''
    : 'ID игрока: от 1 до 64 символов — латинские буквы, цифры, «_» и «-».'
}

export function newPasswordProblem(value: string): string {
  return value.length >= 10 && value.length <= 128 ? '' : 'Пароль должен содержать от 10 до 128 символов.'
}
