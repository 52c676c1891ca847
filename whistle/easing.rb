# Easing curves over ticks (args.easing).
module FWX
  # TODO: the curve functions and splines, with their issue.
  module Easing
  end
end
