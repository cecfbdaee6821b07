-- Replays 1.1.0: adds the battle timeline
return { record = true, keep_last = 50, timeline = true }
