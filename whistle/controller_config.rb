# Mapping a controller's buttons for games that let the player configure it.
module FWX
  class Controller
    # TODO: the mapping screens and the mappings file, with their issue.
    class Config
      attr_reader :runtime

      def initialize(runtime)
        @runtime = runtime
      end
    end
  end
end
