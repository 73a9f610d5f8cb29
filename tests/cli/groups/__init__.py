"""The CLI test groups, one file per command or concern; each group_NAME
function is the ctest cli.NAME."""
