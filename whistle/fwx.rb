# The engine's Ruby namespace. Later files of the manifest fill it.
module FWX
  VERSION = "6.43"
end
