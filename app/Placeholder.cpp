// Replaced by the start-up helpers.
