# Sources of the runtime's graph area.
