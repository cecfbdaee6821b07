#!/bin/sh
# Crew statistics: a small managed tool. Prints a summary and exits.
echo "Статистика экипажа 2.0.1"
echo "Последние бои: нет данных (локальная сборка)."
