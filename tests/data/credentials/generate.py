"""Writes credentials.jsonl: fake credentials in the shapes that vendors document, each
placed in running sentences and in NAME=value lines, for measuring a secret scanner's recall.

The table below was written from the vendors' public descriptions of their credential
formats (prefix, alphabet, length, the variable name their own documentation uses), without
looking at any scanner's rules. Every value is drawn from a seeded generator: nothing here is
a real credential. Run `python generate.py` to rebuild the file; the output is deterministic.
"""

from __future__ import annotations

import json
import pathlib
import random
import string

SEED = 14
ALPHABETS = {
    "alnum": string.ascii_letters + string.digits,
    "upper": string.ascii_uppercase + string.digits,
    "lower": string.ascii_lowercase + string.digits,
    "letters": string.ascii_letters,
    "hex": "0123456789abcdef",
    "HEX": "0123456789ABCDEF",
    "digits": string.digits,
    "b64": string.ascii_letters + string.digits + "+/",
    "b64url": string.ascii_letters + string.digits + "_-",
    "base58": "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz",
    "bech32": "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L",
    "password": string.ascii_letters + string.digits + "!#%&*+-.=?@^_~",
    # characters a password may hold unescaped in a URL's user-info (RFC 3986 section 3.2.1)
    "userinfo": string.ascii_letters + string.digits + "!$&*+,-.;=_~",
}

# (family, vendor, what, shape in words, variable name, parts, value template)
# parts: literal text, (alphabet, n) or (alphabet, low, high); "uuid" for a random UUID.
# The value template places the generated secret {s} in its surrounding syntax (URLs,
# connection strings, key files); the secret is what a scanner must remove.
FORMATS = [
    # cloud providers
    ("cloud", "AWS", "access key ID", "AKIA + 16 upper-case letters and digits", "AWS_ACCESS_KEY_ID", ["AKIA", ("upper", 16)], "{s}"),
    ("cloud", "AWS", "secret access key", "40 characters of base64", "AWS_SECRET_ACCESS_KEY", [("b64", 40)], "{s}"),
    ("cloud", "AWS", "session token", "a long base64 blob", "AWS_SESSION_TOKEN", ["IQoJb3JpZ2luX2Vj", ("b64", 300, 400)], "{s}"),
    ("cloud", "Amazon Bedrock", "API key", "ABSK + base64", "AWS_BEARER_TOKEN_BEDROCK", ["ABSK", ("b64", 128)], "{s}"),
    ("cloud", "Google Cloud", "API key", "AIza + 35 url-safe characters", "GOOGLE_API_KEY", ["AIza", ("b64url", 35)], "{s}"),
    ("cloud", "Google", "OAuth client secret", "GOCSPX- + 28 url-safe characters", "GOOGLE_CLIENT_SECRET", ["GOCSPX-", ("b64url", 28)], "{s}"),
    ("cloud", "Google", "OAuth access token", "ya29. + url-safe characters", "GOOGLE_OAUTH_ACCESS_TOKEN", ["ya29.a0", ("b64url", 150, 200)], "{s}"),
    ("cloud", "Google", "OAuth refresh token", "1//0 + url-safe characters", "GOOGLE_REFRESH_TOKEN", ["1//0", ("b64url", 100)], "{s}"),
    ("cloud", "Firebase", "Cloud Messaging server key", "AAAA + 7 + :APA91b + 134 url-safe", "FCM_SERVER_KEY", ["AAAA", ("b64url", 7), ":APA91b", ("b64url", 134)], "{s}"),
    ("cloud", "Azure", "storage account key", "88 base64 characters ending ==, in AccountKey=", "AZURE_STORAGE_CONNECTION_STRING", [("b64", 86), "=="],
     "DefaultEndpointsProtocol=https;AccountName=stprodlogs;AccountKey={s};EndpointSuffix=core.windows.net"),
    ("cloud", "Azure", "Service Bus shared access key", "44 base64 characters, in SharedAccessKey=", "SERVICEBUS_CONNECTION_STRING", [("b64", 43), "="],
     "Endpoint=sb://orders-ns.servicebus.windows.net/;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey={s}"),
    ("cloud", "Azure", "SAS signature", "URL-encoded base64 signature in sig=", "AZURE_BLOB_SAS_URL", [("alnum", 43), "%3D"],
     "https://stprodlogs.blob.core.windows.net/exports/report.csv?sv=2022-11-02&ss=b&srt=o&sp=r&se=2026-12-31T00:00:00Z&sig={s}"),
    ("cloud", "Microsoft Entra ID", "client secret", "40 characters with Q~ after the first four", "AZURE_CLIENT_SECRET", [("alnum", 3), ("digits", 1), "Q~", ("b64url", 34)], "{s}"),
    ("cloud", "Azure OpenAI", "API key", "32 hexadecimal characters", "AZURE_OPENAI_API_KEY", [("hex", 32)], "{s}"),
    ("cloud", "DigitalOcean", "personal access token", "dop_v1_ + 64 hex", "DIGITALOCEAN_TOKEN", ["dop_v1_", ("hex", 64)], "{s}"),
    ("cloud", "DigitalOcean", "OAuth token", "doo_v1_ + 64 hex", "DIGITALOCEAN_ACCESS_TOKEN", ["doo_v1_", ("hex", 64)], "{s}"),
    ("cloud", "Alibaba Cloud", "AccessKey ID", "LTAI + 20 letters and digits", "ALIBABA_CLOUD_ACCESS_KEY_ID", ["LTAI", ("alnum", 20)], "{s}"),
    ("cloud", "Tencent Cloud", "SecretId", "AKID + 32 letters and digits", "TENCENTCLOUD_SECRET_ID", ["AKID", ("alnum", 32)], "{s}"),
    ("cloud", "Scaleway", "access key", "SCW + 17 upper-case", "SCW_ACCESS_KEY", ["SCW", ("upper", 17)], "{s}"),
    ("cloud", "Cloudflare", "API token", "40 url-safe characters", "CLOUDFLARE_API_TOKEN", [("b64url", 40)], "{s}"),
    ("cloud", "Cloudflare", "Origin CA key", "v1.0- + 24 hex + - + 146 hex", "CF_ORIGIN_CA_KEY", ["v1.0-", ("hex", 24), "-", ("hex", 146)], "{s}"),
    ("cloud", "Linode", "personal access token", "64 hexadecimal characters", "LINODE_TOKEN", [("hex", 64)], "{s}"),
    ("cloud", "Hetzner Cloud", "API token", "64 letters and digits", "HCLOUD_TOKEN", [("alnum", 64)], "{s}"),
    ("cloud", "Fly.io", "access token", "FlyV1 fm2_ + base64", "FLY_API_TOKEN", ["FlyV1 fm2_", ("b64", 200)], "{s}"),
    ("cloud", "Vercel", "access token", "24 letters and digits", "VERCEL_TOKEN", [("alnum", 24)], "{s}"),
    ("cloud", "Heroku", "API key", "a UUID", "HEROKU_API_KEY", ["uuid"], "{s}"),
    ("cloud", "HashiCorp Vault", "service token", "hvs. + 90 or more url-safe", "VAULT_TOKEN", ["hvs.", ("b64url", 95)], "{s}"),
    ("cloud", "HCP Terraform", "API token", "14 characters + .atlasv1. + 67", "TFE_TOKEN", [("alnum", 14), ".atlasv1.", ("b64url", 67)], "{s}"),
    ("cloud", "Pulumi", "access token", "pul- + 40 hex", "PULUMI_ACCESS_TOKEN", ["pul-", ("hex", 40)], "{s}"),
    ("cloud", "Doppler", "service token", "dp.st. + 43 letters and digits", "DOPPLER_TOKEN", ["dp.st.prd.", ("alnum", 43)], "{s}"),
    ("cloud", "Supabase", "service role key", "a JWT", "SUPABASE_SERVICE_ROLE_KEY", ["eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJ", ("b64url", 120), ".", ("b64url", 43)], "{s}"),
    ("cloud", "Databricks", "personal access token", "dapi + 32 hex", "DATABRICKS_TOKEN", ["dapi", ("hex", 32)], "{s}"),
    ("cloud", "Tailscale", "auth key", "tskey-auth- + id + - + secret", "TS_AUTHKEY", ["tskey-auth-", ("alnum", 12), "CNTRL-", ("alnum", 32)], "{s}"),
    # source hosts and CI
    ("source_host", "GitHub", "personal access token (classic)", "ghp_ + 36 letters and digits", "GITHUB_TOKEN", ["ghp_", ("alnum", 36)], "{s}"),
    ("source_host", "GitHub", "fine-grained personal access token", "github_pat_ + 82", "GH_TOKEN", ["github_pat_11", ("upper", 20), "_", ("alnum", 59)], "{s}"),
    ("source_host", "GitHub", "OAuth app client secret", "40 hexadecimal characters", "GITHUB_CLIENT_SECRET", [("hex", 40)], "{s}"),
    ("source_host", "GitLab", "personal access token", "glpat- + 20 url-safe", "GITLAB_TOKEN", ["glpat-", ("b64url", 20)], "{s}"),
    ("source_host", "GitLab", "runner authentication token", "glrt- + 20 url-safe", "CI_RUNNER_TOKEN", ["glrt-", ("b64url", 20)], "{s}"),
    ("source_host", "GitLab", "pipeline trigger token", "glptt- + 40 hex", "GITLAB_TRIGGER_TOKEN", ["glptt-", ("hex", 40)], "{s}"),
    ("source_host", "GitLab", "deploy token", "gldt- + 20 url-safe", "GITLAB_DEPLOY_TOKEN", ["gldt-", ("b64url", 20)], "{s}"),
    ("source_host", "Bitbucket", "app password", "ATBB + 32", "BITBUCKET_APP_PASSWORD", ["ATBB", ("alnum", 32)], "{s}"),
    ("source_host", "Atlassian", "API token", "ATATT3 + about 180 characters", "JIRA_API_TOKEN", ["ATATT3xFfGF0", ("b64url", 170), "=", ("HEX", 8)], "{s}"),
    ("source_host", "Sourcegraph", "access token", "sgp_ + 16 hex + _ + 40 hex", "SRC_ACCESS_TOKEN", ["sgp_", ("hex", 16), "_", ("hex", 40)], "{s}"),
    ("source_host", "CircleCI", "personal API token", "CCIPAT_ + 22 + _ + 40 hex", "CIRCLE_TOKEN", ["CCIPAT_", ("alnum", 22), "_", ("hex", 40)], "{s}"),
    ("source_host", "Buildkite", "API access token", "bkua_ + 40 hex", "BUILDKITE_API_TOKEN", ["bkua_", ("hex", 40)], "{s}"),
    ("source_host", "SonarQube", "user token", "squ_ + 40 hex", "SONAR_TOKEN", ["squ_", ("hex", 40)], "{s}"),
    ("source_host", "Snyk", "API token", "a UUID", "SNYK_TOKEN", ["uuid"], "{s}"),
    ("source_host", "Codecov", "upload token", "a UUID", "CODECOV_TOKEN", ["uuid"], "{s}"),
    ("source_host", "Octopus Deploy", "API key", "API- + 26 upper-case", "OCTOPUS_API_KEY", ["API-", ("upper", 26)], "{s}"),
    ("source_host", "Harness", "personal access token", "pat.<account>.<id>.<secret>", "HARNESS_API_KEY", ["pat.", ("b64url", 22), ".", ("hex", 24), ".", ("alnum", 20)], "{s}"),
    # payment
    ("payment", "Stripe", "live secret key", "sk_live_ + 99", "STRIPE_SECRET_KEY", ["sk_live_51", ("alnum", 97)], "{s}"),
    ("payment", "Stripe", "restricted key", "rk_live_ + 99", "STRIPE_RESTRICTED_KEY", ["rk_live_51", ("alnum", 97)], "{s}"),
    ("payment", "Stripe", "webhook signing secret", "whsec_ + 32", "STRIPE_WEBHOOK_SECRET", ["whsec_", ("alnum", 32)], "{s}"),
    ("payment", "Square", "access token", "EAAA + 60 url-safe", "SQUARE_ACCESS_TOKEN", ["EAAA", ("b64url", 60)], "{s}"),
    ("payment", "Square", "application secret", "sq0csp- + 43 url-safe", "SQUARE_APPLICATION_SECRET", ["sq0csp-", ("b64url", 43)], "{s}"),
    ("payment", "PayPal", "REST access token", "A21AA + url-safe", "PAYPAL_ACCESS_TOKEN", ["A21AA", ("b64url", 92)], "{s}"),
    ("payment", "PayPal", "client secret", "80 url-safe characters", "PAYPAL_CLIENT_SECRET", [("b64url", 80)], "{s}"),
    ("payment", "Braintree", "access token", "access_token$production$<merchant>$<32 hex>", "BRAINTREE_ACCESS_TOKEN", ["access_token$production$", ("lower", 16), "$", ("hex", 32)], "{s}"),
    ("payment", "Shopify", "Admin API access token", "shpat_ + 32 hex", "SHOPIFY_ACCESS_TOKEN", ["shpat_", ("hex", 32)], "{s}"),
    ("payment", "Shopify", "app shared secret", "shpss_ + 32 hex", "SHOPIFY_API_SECRET", ["shpss_", ("hex", 32)], "{s}"),
    ("payment", "Adyen", "API key", "AQE + long url-safe", "ADYEN_API_KEY", ["AQE", ("b64url", 60), "-", ("b64url", 40)], "{s}"),
    ("payment", "Flutterwave", "secret key", "FLWSECK- + 32 hex + -X", "FLW_SECRET_KEY", ["FLWSECK-", ("hex", 32), "-X"], "{s}"),
    ("payment", "Paystack", "secret key", "sk_live_ + 40 hex", "PAYSTACK_SECRET_KEY", ["sk_live_", ("hex", 40)], "{s}"),
    ("payment", "Razorpay", "key secret", "24 letters and digits", "RAZORPAY_KEY_SECRET", [("alnum", 24)], "{s}"),
    ("payment", "Plaid", "access token", "access-production- + UUID", "PLAID_ACCESS_TOKEN", ["access-production-", "uuid"], "{s}"),
    ("payment", "Plaid", "secret", "30 hexadecimal characters", "PLAID_SECRET", [("hex", 30)], "{s}"),
    ("payment", "Mollie", "API key", "live_ + 30", "MOLLIE_API_KEY", ["live_", ("alnum", 30)], "{s}"),
    ("payment", "Paddle", "API key", "pdl_live_apikey_ + 50", "PADDLE_API_KEY", ["pdl_live_apikey_", ("alnum", 26), "_", ("alnum", 22)], "{s}"),
    ("payment", "Coinbase", "API secret", "base64 of 64 bytes", "COINBASE_API_SECRET", [("b64", 86), "=="], "{s}"),
    # messaging and collaboration
    ("messaging", "Slack", "bot token", "xoxb- + numbers + 24", "SLACK_BOT_TOKEN", ["xoxb-", ("digits", 13), "-", ("digits", 13), "-", ("alnum", 24)], "{s}"),
    ("messaging", "Slack", "app-level token", "xapp-1- + id + - + 64 hex", "SLACK_APP_TOKEN", ["xapp-1-A", ("upper", 10), "-", ("digits", 13), "-", ("hex", 64)], "{s}"),
    ("messaging", "Slack", "incoming webhook", "https://hooks.slack.com/services/T.../B.../24", "SLACK_WEBHOOK_URL", [("alnum", 24)],
     "https://hooks.slack.com/services/T04ABCD1234/B05EFGH5678/{s}"),
    ("messaging", "Discord", "bot token", "base64 id . 6 . 38", "DISCORD_BOT_TOKEN", ["MT", ("alnum", 24), ".", ("b64url", 6), ".", ("b64url", 38)], "{s}"),
    ("messaging", "Discord", "webhook", "https://discord.com/api/webhooks/<id>/<68>", "DISCORD_WEBHOOK_URL", [("b64url", 68)],
     "https://discord.com/api/webhooks/1187654321098765432/{s}"),
    ("messaging", "Telegram", "bot token", "<bot id>:AA + 33", "TELEGRAM_BOT_TOKEN", [("digits", 10), ":AA", ("b64url", 33)], "{s}"),
    ("messaging", "Twilio", "auth token", "32 hexadecimal characters", "TWILIO_AUTH_TOKEN", [("hex", 32)], "{s}"),
    ("messaging", "Twilio", "API key secret", "32 letters and digits", "TWILIO_API_SECRET", [("alnum", 32)], "{s}"),
    ("messaging", "SendGrid", "API key", "SG. + 22 + . + 43", "SENDGRID_API_KEY", ["SG.", ("b64url", 22), ".", ("b64url", 43)], "{s}"),
    ("messaging", "Mailgun", "API key", "32 hex - 8 hex - 8 hex", "MAILGUN_API_KEY", [("hex", 32), "-", ("hex", 8), "-", ("hex", 8)], "{s}"),
    ("messaging", "Mailchimp", "API key", "32 hex + -us + data centre", "MAILCHIMP_API_KEY", [("hex", 32), "-us14"], "{s}"),
    ("messaging", "Brevo", "API key", "xkeysib- + 64 hex + - + 16", "BREVO_API_KEY", ["xkeysib-", ("hex", 64), "-", ("alnum", 16)], "{s}"),
    ("messaging", "Postmark", "server token", "a UUID", "POSTMARK_SERVER_TOKEN", ["uuid"], "{s}"),
    ("messaging", "Microsoft Teams", "incoming webhook", "https://<tenant>.webhook.office.com/webhookb2/...", "TEAMS_WEBHOOK_URL", [("hex", 32)],
     "https://contoso.webhook.office.com/webhookb2/7f1c2a34-8b9d-4e5f-a6b7-c8d9e0f1a2b3@0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d/IncomingWebhook/{s}/1a2b3c4d-5e6f-7a8b-9c0d-1e2f3a4b5c6d"),
    ("messaging", "Meta", "Graph API access token", "EAA + long alphanumeric", "FACEBOOK_ACCESS_TOKEN", ["EAAG", ("alnum", 180)], "{s}"),
    ("messaging", "X (Twitter)", "app bearer token", "a run of A + URL-encoded", "TWITTER_BEARER_TOKEN", ["AAAAAAAAAAAAAAAAAAAAA", ("alnum", 20), "%2B", ("alnum", 60)], "{s}"),
    ("messaging", "Notion", "integration secret", "secret_ + 43", "NOTION_TOKEN", ["secret_", ("alnum", 43)], "{s}"),
    ("messaging", "Linear", "API key", "lin_api_ + 40", "LINEAR_API_KEY", ["lin_api_", ("alnum", 40)], "{s}"),
    ("messaging", "Airtable", "personal access token", "pat + 14 + . + 64 hex", "AIRTABLE_API_KEY", ["pat", ("alnum", 14), ".", ("hex", 64)], "{s}"),
    ("messaging", "Figma", "personal access token", "figd_ + 40", "FIGMA_TOKEN", ["figd_", ("b64url", 40)], "{s}"),
    ("messaging", "HubSpot", "private app token", "pat-na1- + UUID", "HUBSPOT_ACCESS_TOKEN", ["pat-na1-", "uuid"], "{s}"),
    ("messaging", "Dropbox", "short-lived access token", "sl. + 140 or more", "DROPBOX_ACCESS_TOKEN", ["sl.B", ("b64url", 150)], "{s}"),
    ("messaging", "Intercom", "access token", "base64 of tok:...", "INTERCOM_ACCESS_TOKEN", ["dG9rOj", ("b64", 54), "="], "{s}"),
    ("messaging", "Pusher", "app secret", "20 hexadecimal characters", "PUSHER_APP_SECRET", [("hex", 20)], "{s}"),
    # AI providers
    ("ai", "OpenAI", "project API key", "sk-proj- + long url-safe", "OPENAI_API_KEY", ["sk-proj-", ("b64url", 156)], "{s}"),
    ("ai", "OpenAI", "service account key", "sk-svcacct- + long url-safe", "OPENAI_API_KEY", ["sk-svcacct-", ("b64url", 150)], "{s}"),
    ("ai", "Anthropic", "API key", "sk-ant-api03- + 95", "ANTHROPIC_API_KEY", ["sk-ant-api03-", ("b64url", 93), "AA"], "{s}"),
    ("ai", "Hugging Face", "user access token", "hf_ + 34 letters", "HF_TOKEN", ["hf_", ("letters", 34)], "{s}"),
    ("ai", "Replicate", "API token", "r8_ + 37", "REPLICATE_API_TOKEN", ["r8_", ("alnum", 37)], "{s}"),
    ("ai", "Groq", "API key", "gsk_ + 52", "GROQ_API_KEY", ["gsk_", ("alnum", 52)], "{s}"),
    ("ai", "xAI", "API key", "xai- + 80", "XAI_API_KEY", ["xai-", ("alnum", 80)], "{s}"),
    ("ai", "Perplexity", "API key", "pplx- + 48", "PERPLEXITY_API_KEY", ["pplx-", ("alnum", 48)], "{s}"),
    ("ai", "OpenRouter", "API key", "sk-or-v1- + 64 hex", "OPENROUTER_API_KEY", ["sk-or-v1-", ("hex", 64)], "{s}"),
    ("ai", "DeepSeek", "API key", "sk- + 32 hex", "DEEPSEEK_API_KEY", ["sk-", ("hex", 32)], "{s}"),
    ("ai", "Mistral", "API key", "32 letters and digits", "MISTRAL_API_KEY", [("alnum", 32)], "{s}"),
    ("ai", "Cohere", "API key", "40 letters and digits", "COHERE_API_KEY", [("alnum", 40)], "{s}"),
    ("ai", "LangSmith", "API key", "lsv2_pt_ + 32 hex + _ + 10 hex", "LANGSMITH_API_KEY", ["lsv2_pt_", ("hex", 32), "_", ("hex", 10)], "{s}"),
    ("ai", "Pinecone", "API key", "pcsk_ + id + _ + secret", "PINECONE_API_KEY", ["pcsk_", ("alnum", 6), "_", ("alnum", 64)], "{s}"),
    ("ai", "Weights & Biases", "API key", "40 hexadecimal characters", "WANDB_API_KEY", [("hex", 40)], "{s}"),
    ("ai", "SerpApi", "API key", "64 hexadecimal characters", "SERPAPI_API_KEY", [("hex", 64)], "{s}"),
    ("ai", "Together AI", "API key", "64 hexadecimal characters", "TOGETHER_API_KEY", [("hex", 64)], "{s}"),
    # package registries
    ("registry", "npm", "access token", "npm_ + 36", "NPM_TOKEN", ["npm_", ("alnum", 36)], "{s}"),
    ("registry", "PyPI", "API token", "pypi-AgEIcHlwaS5vcmc + macaroon", "PYPI_API_TOKEN", ["pypi-AgEIcHlwaS5vcmc", ("b64url", 160)], "{s}"),
    ("registry", "RubyGems", "API key", "rubygems_ + 48 hex", "GEM_HOST_API_KEY", ["rubygems_", ("hex", 48)], "{s}"),
    ("registry", "NuGet", "API key", "oy2 + 43 lower-case", "NUGET_API_KEY", ["oy2", ("lower", 43)], "{s}"),
    ("registry", "Docker Hub", "personal access token", "dckr_pat_ + 27", "DOCKERHUB_TOKEN", ["dckr_pat_", ("b64url", 27)], "{s}"),
    ("registry", "crates.io", "API token", "cio + 32", "CARGO_REGISTRY_TOKEN", ["cio", ("alnum", 32)], "{s}"),
    ("registry", "JFrog", "API key", "AKCp + 69", "ARTIFACTORY_API_KEY", ["AKCp", ("alnum", 69)], "{s}"),
    ("registry", "JFrog", "reference token", "cmVmdGtu + 56", "JFROG_ACCESS_TOKEN", ["cmVmdGtuOjAxOjE3", ("alnum", 48)], "{s}"),
    ("registry", "Packagist", "API token", "packagist_uut_ + hex", "PACKAGIST_TOKEN", ["packagist_uut_", ("hex", 68)], "{s}"),
    # databases and connection strings
    ("database", "PostgreSQL", "connection URL password", "postgresql://user:password@host/db", "DATABASE_URL", [("alnum", 16)], "postgresql://app:{s}@db.internal:5432/prod"),
    ("database", "MySQL", "connection URL password", "mysql://user:password@host/db", "MYSQL_URL", [("userinfo", 14)], "mysql://svc_orders:{s}@mysql-primary:3306/orders"),
    ("database", "MongoDB Atlas", "connection string password", "mongodb+srv://user:password@cluster", "MONGODB_URI", [("alnum", 18)], "mongodb+srv://appUser:{s}@cluster0.x1y2z.mongodb.net/app?retryWrites=true&w=majority"),
    ("database", "Redis", "connection URL password", "redis://:password@host:port", "REDIS_URL", [("alnum", 24)], "redis://default:{s}@redis-12345.c1.us-east-1-2.ec2.cloud.redislabs.com:12345"),
    ("database", "RabbitMQ", "AMQP URL password", "amqp://user:password@host/vhost", "AMQP_URL", [("alnum", 20)], "amqps://worker:{s}@rabbit.internal:5671/prod"),
    ("database", "SQL Server", "connection string password", "Server=...;User Id=...;Password=...;", "SQLSERVER_CONNECTION", [("password", 12)],
     "Server=tcp:orders.database.windows.net,1433;Initial Catalog=orders;User ID=svc;Password={s};Encrypt=True;"),
    ("database", "PostgreSQL", "password", "a password", "DB_PASSWORD", [("password", 10)], "{s}"),
    ("database", "MySQL", "root password", "a password", "MYSQL_ROOT_PASSWORD", [("password", 16)], "{s}"),
    ("database", "PostgreSQL", "libpq password", "a password", "PGPASSWORD", [("password", 9)], "{s}"),
    ("database", "PlanetScale", "database password", "pscale_pw_ + 43", "PLANETSCALE_PASSWORD", ["pscale_pw_", ("b64url", 43)], "{s}"),
    ("database", "Snowflake", "password", "a password", "SNOWFLAKE_PASSWORD", [("password", 14)], "{s}"),
    ("database", "JDBC", "URL password", "jdbc:...?user=...&password=...", "JDBC_URL", [("password", 12)], "jdbc:postgresql://db.internal:5432/app?user=svc&password={s}&ssl=true"),
    # JSON Web Tokens
    ("jwt", "JSON Web Token", "signed token", "header.payload.signature, base64url", "AUTH_JWT", ["eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJ", ("b64url", 180), ".", ("b64url", 342)], "{s}"),
    ("jwt", "Auth0", "client secret", "64 url-safe characters", "AUTH0_CLIENT_SECRET", [("b64url", 64)], "{s}"),
    ("jwt", "Okta", "API token", "00 + 40 url-safe", "OKTA_API_TOKEN", ["00", ("b64url", 40)], "{s}"),
    # observability and operations
    ("observability", "Datadog", "API key", "32 hexadecimal characters", "DD_API_KEY", [("hex", 32)], "{s}"),
    ("observability", "Datadog", "application key", "40 hexadecimal characters", "DD_APP_KEY", [("hex", 40)], "{s}"),
    ("observability", "New Relic", "user API key", "NRAK- + 27 upper-case", "NEW_RELIC_API_KEY", ["NRAK-", ("upper", 27)], "{s}"),
    ("observability", "New Relic", "license key", "36 hex + NRAL", "NEW_RELIC_LICENSE_KEY", [("hex", 36), "NRAL"], "{s}"),
    ("observability", "Sentry", "user auth token", "sntryu_ + 64 hex", "SENTRY_AUTH_TOKEN", ["sntryu_", ("hex", 64)], "{s}"),
    ("observability", "Grafana", "service account token", "glsa_ + 32 + _ + 8 hex", "GRAFANA_TOKEN", ["glsa_", ("alnum", 32), "_", ("hex", 8)], "{s}"),
    ("observability", "Dynatrace", "API token", "dt0c01. + 24 + . + 64", "DT_API_TOKEN", ["dt0c01.", ("upper", 24), ".", ("upper", 64)], "{s}"),
    ("observability", "Splunk", "HEC token", "a UUID", "SPLUNK_HEC_TOKEN", ["uuid"], "{s}"),
    ("observability", "PagerDuty", "API key", "20 url-safe characters", "PAGERDUTY_TOKEN", [("b64url", 20)], "{s}"),
    ("observability", "Postman", "API key", "PMAK- + 24 hex + - + 34 hex", "POSTMAN_API_KEY", ["PMAK-", ("hex", 24), "-", ("hex", 34)], "{s}"),
    # URL user-info
    ("url_userinfo", "Git over HTTPS", "credentials in the URL", "https://user:token@host/repo.git", "GIT_REMOTE_URL", [("alnum", 20)], "https://deploy:{s}@git.example.org/platform/api.git"),
    ("url_userinfo", "HTTP proxy", "credentials in the URL", "http://user:password@proxy:port", "HTTPS_PROXY", [("userinfo", 12)], "http://svc-proxy:{s}@proxy.corp.example:3128"),
    ("url_userinfo", "SMTP", "credentials in the URL", "smtp://user:password@host:port", "EMAIL_URL", [("alnum", 16)], "smtp://mailer:{s}@smtp.example.com:587"),
    ("url_userinfo", "FTP", "credentials in the URL", "ftp://user:password@host", "FTP_URL", [("alnum", 12)], "ftp://backup:{s}@files.example.net/nightly"),
    ("url_userinfo", "Python package index", "credentials in an index URL", "https://user:token@host/simple", "PIP_INDEX_URL", [("alnum", 32)], "https://__token__:{s}@pypi.internal.example/simple/"),
    # private keys of every armour
    ("private_key", "PEM", "RSA private key (PKCS #1)", "RFC 7468 armour", "TLS_PRIVATE_KEY", [("b64", 64), "\n", ("b64", 64), "\n", ("b64", 64), "\n", ("b64", 40)],
     "-----BEGIN RSA PRIVATE KEY-----\n{s}\n-----END RSA PRIVATE KEY-----"),
    ("private_key", "PEM", "PKCS #8 private key", "RFC 7468 armour", "JWT_SIGNING_KEY", ["MC4CAQAwBQYDK2VwBCIEI", ("b64", 27)],
     "-----BEGIN PRIVATE KEY-----\n{s}\n-----END PRIVATE KEY-----"),
    ("private_key", "PEM", "encrypted PKCS #8 private key", "RFC 7468 armour", "SERVER_KEY", [("b64", 64), "\n", ("b64", 52)],
     "-----BEGIN ENCRYPTED PRIVATE KEY-----\n{s}\n-----END ENCRYPTED PRIVATE KEY-----"),
    ("private_key", "OpenSSH", "private key", "OpenSSH armour", "SSH_PRIVATE_KEY", ["b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n", ("b64", 70), "\n", ("b64", 70)],
     "-----BEGIN OPENSSH PRIVATE KEY-----\n{s}\n-----END OPENSSH PRIVATE KEY-----"),
    ("private_key", "OpenPGP", "secret key block", "RFC 9580 armour", "GPG_PRIVATE_KEY", ["lQVYBG", ("b64", 58), "\n", ("b64", 64), "\n", ("b64", 30)],
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n{s}\n=abcd\n-----END PGP PRIVATE KEY BLOCK-----"),
    ("private_key", "PuTTY", "PPK private key", "PuTTY-User-Key-File-3", "PUTTY_KEY", [("b64", 44)],
     "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: deploy\nPublic-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIM3kRlUvIFu6hWzxcXMBlAPpcq2wVpQ1pzNpaBxLHQL2\nPrivate-Lines: 1\n{s}\nPrivate-MAC: 5e4cba6b0b3a1f6e6f1d7c2e86d7c4b9a3c2e1f0d9c8b7a6f5e4d3c2b1a09f8e"),
    ("private_key", "age", "secret key", "AGE-SECRET-KEY-1 + 58 Bech32", "SOPS_AGE_KEY", ["AGE-SECRET-KEY-1", ("bech32", 58)], "{s}"),
    ("private_key", "WireGuard", "private key", "44 base64 characters", "WG_PRIVATE_KEY", [("b64", 42), "A="], "[Interface]\nPrivateKey = {s}\nAddress = 10.8.0.2/32"),
    ("private_key", "Bitcoin", "WIF private key", "K or L + 51 base58", "BTC_WIF", ["L", ("base58", 51)], "{s}"),
    ("private_key", "Ethereum", "account private key", "0x + 64 hex", "ETH_PRIVATE_KEY", ["0x", ("hex", 64)], "{s}"),
    ("private_key", "Kubernetes", "kubeconfig client key", "client-key-data: base64", "KUBECONFIG_DATA", [("b64", 120)],
     "users:\n- name: admin\n  user:\n    client-key-data: {s}"),
]

SENTENCES = [
    "Here is the {vendor} {what} for the staging account: {value}",
    "I rotated the {vendor} {what} this morning, the new one is {value} - please update the CI settings.",
    "Use {value} when the {vendor} client asks for its {what}.",
    "The deploy log printed {value} while it was setting up {vendor}.",
    "can you check why {vendor} rejects {value}? it worked yesterday",
    "{vendor} {what} (prod): {value}",
]
ASSIGNMENTS = ["{name}={value}", "export {name}=\"{value}\""]


def draw(rng: random.Random, part) -> str:
    if isinstance(part, str):
        if part == "uuid":
            h = "".join(rng.choice(ALPHABETS["hex"]) for _ in range(32))
            return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"
        return part
    alphabet, low, high = part if len(part) == 3 else (*part, part[1])
    return "".join(rng.choice(ALPHABETS[alphabet]) for _ in range(rng.randint(low, high)))


def records():
    rng = random.Random(SEED)
    for index, (family, vendor, what, shape, name, parts, template) in enumerate(FORMATS):
        fid = f"{vendor} {what}"
        picks = rng.sample(range(len(SENTENCES)), 3)
        forms = [("sentence", SENTENCES[i]) for i in picks] + [("assignment", a) for a in ASSIGNMENTS]
        for form, frame in forms:
            secret = "".join(draw(rng, p) for p in parts)
            value = template.format(s=secret)
            if form == "assignment" and "\n" in value:
                frame = "{name}=\"{value}\""
            text = frame.format(vendor=vendor, what=what, value=value, name=name)
            yield {"format": fid, "family": family, "shape": shape, "form": form, "text": text, "secret": secret}


def main() -> None:
    out = pathlib.Path(__file__).with_name("credentials.jsonl")
    with out.open("w") as f:
        for r in records():
            f.write(json.dumps(r, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
