import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import ModVersion from '../src/components/ModVersion.vue'

const KIB = 1024
const MIB = KIB * KIB
const GIB = MIB * KIB
const TIB = GIB * KIB

describe('ModVersion', () => {
  it.each([
    [0, '0 Б'],
    [512, '512 Б'],
    [1023, '1023 Б'],
    [1024, '1 КБ'],
    [1536, '1.5 КБ'],
    [2.5 * MIB, '2.5 МБ'],
    [60 * MIB, '60 МБ'],
    [123 * MIB, '123 МБ'],
    [1.25 * GIB, '1.3 ГБ'],
    [TIB, '1 ТБ'],
    [5 * 1024 * TIB, '5120 ТБ'],
    [-5, '0 Б'],
  ])('%s bytes is "%s"', (size, text) => {
    const wrapper = mount(ModVersion, { props: { version: '1.0.0', size } })
    expect(wrapper.text()).toBe(`Версия 1.0.0 · ${text}`)
  })
})
