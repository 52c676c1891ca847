# The outputs collections that the game fills each tick.
module FWX
  # TODO: the collections (solids, sprites, labels ...) of args.outputs.
  class TopLevelOutputs
  end
end
