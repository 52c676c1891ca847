# The mouse's button states as key objects: the buttons down, held and
# released this tick.
module FWX
  # One state of the five buttons (down, held or up).
  class MouseKeys
    def initialize(buttons, reader)
      @buttons = buttons
      @reader = reader
    end

    [:left, :middle, :right, :x1, :x2].each do |name|
      define_method(name) { @buttons.send(name).send(@reader) }
    end
  end

  class MouseKeysDown < MouseKeys
    def initialize(buttons)
      super(buttons, :click)
    end
  end

  class MouseKeysHeld < MouseKeys
    def initialize(buttons)
      super(buttons, :held)
    end
  end

  class MouseKeysUp < MouseKeys
    def initialize(buttons)
      super(buttons, :up)
    end
  end
end
