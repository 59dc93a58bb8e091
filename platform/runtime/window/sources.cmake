# Sources of the runtime's window area.
