// Replaced by the flash engine.
