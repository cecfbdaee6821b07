import { existsSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

/** The repository's root, whatever folder the tests run from. */
export const ROOT = fileURLToPath(new URL('../..', import.meta.url))

/** The build under test: MORVANE_BUILD_DIR, else the dev preset's folder. */
export const BUILD_DIR = resolve(ROOT, process.env.MORVANE_BUILD_DIR ?? 'build/dev')

export const BINARIES = {
  launcher: join(BUILD_DIR, 'src', 'morvane-launcher'),
  launcherctl: join(BUILD_DIR, 'src', 'morvane-launcherctl'),
  devservice: join(BUILD_DIR, 'devservice', 'morvane-devservice'),
}

/** The page the launcher embeds, as this build made it. */
export const BUILD_PAGE = join(BUILD_DIR, 'ui-dist')
export const CA_FILE = join(BUILD_DIR, 'tls', 'ca.pem')

/** Test artifacts (screenshots and logs) stay in the build folder. */
export const ARTIFACTS = join(BUILD_DIR, 'test-artifacts')

export function requireBuilt(...paths: string[]): void {
  for (const path of paths) {
    if (!existsSync(path)) throw new Error(`${path} is missing: build ${BUILD_DIR} first`)
  }
}
