/**
 * Bridge that the launcher window defines before the page runs, as the host
 * sees it: any command name and untyped values. The page reaches it only
 * through `requireHost`, which checks calls against the command map.
 */
export interface MorvaneHost {
  /** Rejects with the error value: a `CommandError` record or a plain text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  /** Resolves to the function that removes the listener again. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
  /** Folder-choice dialog: one folder, or null when cancelled. */
  selectDirectory(): Promise<string | null>
}

declare global {
  interface Window {
    morvaneHost?: MorvaneHost
  }
}

export type SessionStatus = 'authenticated' | 'anonymous'

export interface SessionUser {
  id?: string
  displayName: string
  email: string
  playerId: string | null
  emailVerified?: boolean
  createdAt?: string
}

export interface SessionSnapshot {
  status: SessionStatus
  user: SessionUser | null
  pendingEmail: string | null
}

export interface LoginRequest {
  email: string
  password: string
  rememberMe: boolean
}

export interface UpdateProfileRequest {
  nickname: string
  playerId: string
}

export interface ChangePasswordRequest {
  currentPassword: string
  newPassword: string
  newPasswordConfirmation: string
}

export type InstallationTarget = 'selected_directory' | 'managed_products' | 'game_directory'

export interface ProductView {
  id: string
  slug: string
  name: string
  description: string
  version: string
  sizeBytes: number
  artwork: string
  available: boolean
  installationTarget: InstallationTarget | null
}

/** States the backend reports for a product. */
export type CatalogInstallationState =
  | 'not_installed'
  | 'installed'
  | 'update_available'
  | 'unavailable'
  | 'error'

/** The backend's states plus the ones the interface sets while it installs. */
export type InstallationState = CatalogInstallationState | 'downloading' | 'installing' | 'updating'

export interface InstallationView {
  productId: string
  state: CatalogInstallationState
  installedVersion: string | null
  installationPath: string | null
  canLaunch: boolean
}

export interface InstallationEntry {
  productId: string
  state: InstallationState
  installedVersion: string | null
  installationPath: string | null
  canLaunch: boolean
  /** Whole percent 0..100, present only while downloading. */
  progress?: number
  /** The byte counts of the last download event, present only while downloading and once one came. */
  transfer?: { downloadedBytes: number; totalBytes: number }
}

export interface CatalogAnswer {
  products: ProductView[]
  installations: InstallationView[]
}

export interface DownloadRequest {
  productId: string
  productIdentifier: string
  /** Absent or null: no version is given. */
  version?: string | null
}

export interface DownloadedArtifact {
  artifactId: string
  path: string
  bytes: number
  sha256: string
}

export interface InstallRequest {
  productId: string
  productIdentifier: string
  version: string
  selectedDirectory?: string
}

export interface InstallResult {
  productId: string
  version: string
  installationPath: string
  canLaunch: boolean
}

export interface DownloadProgress {
  productId: string
  downloadedBytes: number
  totalBytes: number
  percent: number
}

export interface InstallationProgress {
  productId: string
  phase: 'downloading' | 'installing' | 'completed' | string
}

export interface RuntimeAnswer {
  productId: string
  running: boolean
}

export interface CommandError {
  code: string
  message: string
  details: string
}
