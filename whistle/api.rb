# The developer HTTP API's Ruby side.
module FWX
  # TODO: the routes, with the developer API issue.
  class Api
  end
end
