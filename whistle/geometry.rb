# Rectangles, lines, points and circles (args.geometry).
module FWX
  # TODO: the geometry functions, with their issue.
  module Geometry
  end
end
