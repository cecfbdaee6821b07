-- Replays 1.0.0: records every battle into replays/
return { record = true, keep_last = 20 }
