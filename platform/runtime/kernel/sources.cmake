# Sources of the runtime's kernel area.
