# Entities: the attribute bags behind args.state and new_entity.
module FWX
  # TODO: attributes read as nil and define shared accessors at first use;
  # saved and loaded as Hash literal text.
  class OpenEntity
    attr_accessor :tick_count

    # TODO: empties the attribute Hash once there is one.
    def clear!
      self
    end
  end

  # TODO: entities whose attributes are fixed when they are created.
  class StrictEntity
  end
end
