// Replaced by the settings-file class.
