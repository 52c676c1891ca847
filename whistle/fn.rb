# Nil-tolerant arithmetic, array functions and the pretty printer (args.fn).
module FWX
  # TODO: the class methods, with their issue.
  class Fn
  end
end
