// Replaced by the manufacturing XML engine.
