// Replaced by the window-snapping tests.
