import type { InstallationEntry, ProductView } from './types'

const MIB = 1024 * 1024

/** Products shown when the page runs without the launcher. */
export function previewProducts(): ProductView[] {
  return [
    {
      id: 'morv-voice',
      slug: 'morv',
      name: 'Morvane',
      description: 'Голосовая связь для Heron Wicks. Общайтесь с командой прямо во время боя.',
      version: '1.0.0',
      sizeBytes: 60 * MIB,
      artwork: 'morv',
      available: true,
      installationTarget: 'managed_products',
    },
    {
      id: 'replays',
      slug: 'replays',
      name: 'Replays',
      description: 'Смотри свои турниры с нового ракурса! Управляй реплеями и анализируй бои по-новому.',
      version: '0.2.5',
      sizeBytes: 123 * MIB,
      artwork: 'replays',
      available: true,
      installationTarget: 'game_directory',
    },
  ]
}

export function previewInstallations(): InstallationEntry[] {
  return [
    {
      productId: 'morv-voice',
      state: 'not_installed',
      installedVersion: null,
      installationPath: null,
      canLaunch: false,
    },
    {
      productId: 'replays',
      state: 'update_available',
      installedVersion: '0.2.4',
      installationPath: null,
      canLaunch: true,
    },
  ]
}
