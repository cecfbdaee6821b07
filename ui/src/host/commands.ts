import type contract from './commandContract.json'
import type {
  CatalogAnswer,
  ChangePasswordRequest,
  DownloadedArtifact,
  DownloadProgress,
  DownloadRequest,
  InstallRequest,
  InstallResult,
  InstallationProgress,
  LoginRequest,
  RuntimeAnswer,
  SessionSnapshot,
  UpdateProfileRequest,
} from './types'

/** Commands that take no arguments are sent without an arguments object. */
type NoArgs = undefined

type ProductIdArgs = {
  productId: string
}

/**
 * The commands the window calls, as the command contract lists them (the
 * file is shared with the backend's build, which serves every command it
 * names and refuses to build without them).
 */
export type HostCommand = keyof typeof contract.usedByWindow

/** The argument names the contract gives a command. */
export type ContractArgs<C extends HostCommand> = keyof (typeof contract.usedByWindow)[C]['args']

/**
 * Each command of the window: the arguments object the page sends and the
 * answer the backend promises. Its names and argument names are the
 * contract's: one missing here fails the type gate at `CommandAnswer`, one
 * the contract lacks or other arguments in tests/hostCommands.test.ts. The
 * wire format lives here and nowhere else.
 */
export interface HostCommands {
  auth_restore: { args: NoArgs; answer: SessionSnapshot }
  auth_login: { args: { request: LoginRequest }; answer: SessionSnapshot }
  auth_refresh_session: { args: NoArgs; answer: SessionSnapshot }
  auth_logout: { args: NoArgs; answer: SessionSnapshot }
  auth_refresh_profile: { args: NoArgs; answer: SessionSnapshot }
  auth_update_profile: { args: { request: UpdateProfileRequest }; answer: SessionSnapshot }
  auth_change_password: { args: { request: ChangePasswordRequest }; answer: null }
  get_catalog: { args: NoArgs; answer: CatalogAnswer }
  download_product: { args: { request: DownloadRequest }; answer: DownloadedArtifact }
  install_product: { args: { request: InstallRequest }; answer: InstallResult }
  cancel_installation: { args: ProductIdArgs; answer: null }
  launch_product: { args: ProductIdArgs; answer: null }
  product_runtime: { args: ProductIdArgs; answer: RuntimeAnswer }
  stop_product: { args: ProductIdArgs; answer: null }
  uninstall_product: { args: ProductIdArgs; answer: { productId: string } }
}

/** Events the backend sends, by name, with their payloads. */
export interface HostEvents {
  'download-progress': DownloadProgress
  'installation-progress': InstallationProgress
}

export type HostEvent = keyof HostEvents
export type CommandAnswer<C extends HostCommand> = HostCommands[C]['answer']

/** The rest parameters of `invoke`: nothing for a command without arguments. */
export type CommandArgs<C extends HostCommand> = HostCommands[C]['args'] extends NoArgs
  ? []
  : [args: HostCommands[C]['args']]
