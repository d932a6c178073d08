// Replaced by the front end.
