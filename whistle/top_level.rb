# Top-level names of the engine's runtime.
FWXRuntime = FWX::Runtime
FWXTopLevelOutputs = FWX::TopLevelOutputs
FWXCvar = FWX::Cvar
Cvars = FWX::Cvars
FWX_VERSION = FWX::VERSION
Geometry = FWX::Geometry
Easing = FWX::Easing
# Forward to the game's own grid and layout ($grid, $layout).
Grid = FWX::Grid
Layout = FWX::Layout
# Where the game's own `tick` is defined.
$top_level = self
