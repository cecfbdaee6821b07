import type { CommandAnswer, CommandArgs, HostCommand } from './commands'
import { getHost, requireHost } from './host'
import type {
  ChangePasswordRequest,
  LoginRequest,
  MorvaneHost,
  SessionSnapshot,
  SessionUser,
} from './types'

/** What the session store needs from an account backend, inside the host or not. */
export interface AccountApi {
  restore(): Promise<SessionSnapshot>
  login(request: LoginRequest): Promise<SessionSnapshot>
  refreshSession(): Promise<SessionSnapshot>
  refreshProfile(): Promise<SessionSnapshot>
  updateProfile(nickname: string, playerId: string): Promise<SessionSnapshot>
  changePassword(request: ChangePasswordRequest): Promise<void>
  logout(): Promise<SessionSnapshot>
}

function optionalText(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined
}

function readUser(value: unknown): SessionUser | null {
  if (!value || typeof value !== 'object') return null
  const raw = value as Record<string, unknown>
  return {
    id: optionalText(raw.id),
    displayName: optionalText(raw.displayName) ?? '',
    email: optionalText(raw.email) ?? '',
    playerId: optionalText(raw.playerId) ?? null,
    emailVerified: typeof raw.emailVerified === 'boolean' ? raw.emailVerified : undefined,
    createdAt: optionalText(raw.createdAt),
  }
}

/** Accepts only answers that look like a session snapshot; anything else is a failure. */
export function readSnapshot(value: unknown): SessionSnapshot {
  if (!value || typeof value !== 'object') throw new Error('unexpected session answer from the launcher')
  const raw = value as Record<string, unknown>
  if (raw.status !== 'authenticated' && raw.status !== 'anonymous') {
    throw new Error('unexpected session answer from the launcher')
  }
  return {
    status: raw.status,
    user: readUser(raw.user),
    pendingEmail: optionalText(raw.pendingEmail) ?? null,
  }
}

/** The account commands that answer with a session snapshot. */
type SessionCommand = {
  [C in HostCommand]: CommandAnswer<C> extends SessionSnapshot ? C : never
}[HostCommand]

export class AccountBridge implements AccountApi {
  constructor(private readonly provider: () => MorvaneHost | undefined = getHost) {}

  private async session<C extends SessionCommand>(command: C, ...args: CommandArgs<C>): Promise<SessionSnapshot> {
    return readSnapshot(await requireHost(this.provider).invoke(command, ...args))
  }

  restore(): Promise<SessionSnapshot> {
    return this.session('auth_restore')
  }

  login(request: LoginRequest): Promise<SessionSnapshot> {
    const { email, password, rememberMe } = request
    return this.session('auth_login', { request: { email, password, rememberMe } })
  }

  refreshSession(): Promise<SessionSnapshot> {
    return this.session('auth_refresh_session')
  }

  refreshProfile(): Promise<SessionSnapshot> {
    return this.session('auth_refresh_profile')
  }

  updateProfile(nickname: string, playerId: string): Promise<SessionSnapshot> {
    return this.session('auth_update_profile', { request: { nickname, playerId } })
  }

  async changePassword(request: ChangePasswordRequest): Promise<void> {
    const { currentPassword, newPassword, newPasswordConfirmation } = request
    await requireHost(this.provider).invoke('auth_change_password', {
      request: { currentPassword, newPassword, newPasswordConfirmation },
    })
  }

  logout(): Promise<SessionSnapshot> {
    return this.session('auth_logout')
  }
}

export const OFFLINE_DELAY_MS = 280

const ANONYMOUS: SessionSnapshot = { status: 'anonymous', user: null, pendingEmail: null }

function copy(snapshot: SessionSnapshot): SessionSnapshot {
  return { ...snapshot, user: snapshot.user ? { ...snapshot.user } : null }
}

/** Preview account for the page opened without the launcher: accepts any address. */
export class OfflineAccountBridge implements AccountApi {
  private snapshot: SessionSnapshot = copy(ANONYMOUS)

  constructor(private readonly delayMs: number = OFFLINE_DELAY_MS) {}

  private answer<T>(produce: () => T): Promise<T> {
    return new Promise((resolve) => {
      setTimeout(() => resolve(produce()), this.delayMs)
    })
  }

  restore(): Promise<SessionSnapshot> {
    return this.answer(() => copy(this.snapshot))
  }

  login(request: LoginRequest): Promise<SessionSnapshot> {
    return this.answer(() => {
      this.snapshot = {
        status: 'authenticated',
        user: { displayName: 'Игрок Morvane', email: request.email, playerId: '123456789' },
        pendingEmail: null,
      }
      return copy(this.snapshot)
    })
  }

  refreshSession(): Promise<SessionSnapshot> {
    return this.answer(() => copy(this.snapshot))
  }

  refreshProfile(): Promise<SessionSnapshot> {
    return this.answer(() => copy(this.snapshot))
  }

  updateProfile(nickname: string, playerId: string): Promise<SessionSnapshot> {
    return this.answer(() => {
      if (this.snapshot.user) {
        this.snapshot = { ...this.snapshot, user: { ...this.snapshot.user, displayName: nickname, playerId } }
      }
      return copy(this.snapshot)
    })
  }

  changePassword(): Promise<void> {
    return this.answer(() => undefined)
  }

  logout(): Promise<SessionSnapshot> {
    return this.answer(() => {
      this.snapshot = copy(ANONYMOUS)
      return copy(this.snapshot)
    })
  }
}

export function createAccountApi(): AccountApi {
  return getHost() ? new AccountBridge() : new OfflineAccountBridge()
}
