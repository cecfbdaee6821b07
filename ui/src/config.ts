/** The service's public web site, named in the sign-up and password-recovery lines. */
export const SITE_HOST = 'heronwick.ru'

/** Placeholder of the sign-in e-mail field. */
export const EXAMPLE_EMAIL = 'player@heronwick.ru'

/** The desktop program the preview points to for real installs. */
export const DESKTOP_HOST_NAME = 'Morvane Launcher'

/** Slugs under which the catalog publishes the Morvane program itself. */
export const MORVANE_SLUGS: readonly string[] = ['morv', 'morvane']

export const SESSION_REFRESH_INTERVAL_MS = 600_000
export const RUNTIME_POLL_INTERVAL_MS = 4_000
